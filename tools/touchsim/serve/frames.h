// frames.h - messages between the bench's server and a session's process,
// over the socket pair they share: a 4-byte little-endian length, a kind
// byte, then the message. Text frames carry one JSON message; binary frames
// carry a saved session's archive, as they go to the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace touchsim::serve {

enum class FrameKind : uint8_t { Text = 'T', Binary = 'B' };

constexpr size_t kFrameHeaderBytes = 5;
// A saved session of the largest run the limits allow fits.
constexpr size_t kMaxFrameBytes = size_t{512} << 20;

std::string FrameHeader(FrameKind kind, size_t size);
// False for a header no side writes (an unknown kind, a size past the limit).
bool ParseFrameHeader(const unsigned char* header, FrameKind* kind, size_t* size);

// Blocking, for the session's process: whole frames or nothing. WriteFrame
// may be called from one thread at a time; false when the other side is gone.
bool WriteFrame(int fd, FrameKind kind, const std::string& payload);
// False at the end of the stream or on a broken frame.
bool ReadFrame(int fd, FrameKind* kind, std::string* payload);

}  // namespace touchsim::serve
