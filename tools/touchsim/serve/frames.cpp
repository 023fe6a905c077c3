// frames.cpp - the frames of the server's socket pair with a session.
#include "frames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace touchsim::serve {
namespace {

// send may take only part of the data, so the loop goes on from where it stopped. On false, part
// of the data may already have gone out.
bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // MSG_NOSIGNAL: a server gone away is a failed write, not a SIGPIPE.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool ReadAll(int fd, char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::read(fd, data, size);
        // A signal interrupted the call before any byte was read, so it is simply repeated.
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the stream. Ending in the middle of a frame fails the same way as
        // ending between two.
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string FrameHeader(FrameKind kind, size_t size) {
    std::string header(kFrameHeaderBytes, '\0');
    // Low byte first: a size of 300 (0x12C) is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    header[4] = static_cast<char>(kind);
    return header;
}

bool ParseFrameHeader(const unsigned char* header, FrameKind* kind, size_t* size) {
    *size = 0;
    for (int i = 0; i < 4; ++i) *size |= static_cast<size_t>(header[i]) << (8 * i);
    if (header[4] != static_cast<unsigned char>(FrameKind::Text) &&
        header[4] != static_cast<unsigned char>(FrameKind::Binary))
        return false;
    *kind = static_cast<FrameKind>(header[4]);
    // ReadFrame allocates what the header asks for, so the limit is tested before that.
    return *size <= kMaxFrameBytes;
}

bool WriteFrame(int fd, FrameKind kind, const std::string& payload) {
    // Refused before any byte is sent, so the stream still stands at the start of a frame.
    if (payload.size() > kMaxFrameBytes) return false;
    const std::string header = FrameHeader(kind, payload.size());
    // Header and payload are separate sends; a second thread writing now could put its bytes
    // between them.
    return WriteAll(fd, header.data(), header.size()) &&
           WriteAll(fd, payload.data(), payload.size());
}

bool ReadFrame(int fd, FrameKind* kind, std::string* payload) {
    unsigned char header[kFrameHeaderBytes];
    if (!ReadAll(fd, reinterpret_cast<char*>(header), sizeof header)) return false;
    size_t size = 0;
    if (!ParseFrameHeader(header, kind, &size)) return false;
    payload->assign(size, '\0');
    return size == 0 || ReadAll(fd, &(*payload)[0], size);
}

}  // namespace touchsim::serve
