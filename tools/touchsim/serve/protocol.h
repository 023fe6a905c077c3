// protocol.h - the live bench's messages between the page and the server:
// what a page may send, checked against one table before anything acts on
// it, and the limits on how much and how often.
//
// Every message is a JSON object with a "type" and, from the page, the
// page's clock "t" (milliseconds, performance.now()). The table below is the
// schema (docs/live-bench.md lists it for people): a message of an unknown
// type, with an unknown, missing or ill-typed field, a value out of range or
// larger than its type allows is answered with an error naming what was
// wrong, and goes no further.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/json_writer.h"

namespace touchsim::serve {

// The version of the messages, in "hello" and "welcome"; a page of another
// version is refused.
constexpr int kProtocolVersion = 1;

// The largest message a page may send at all (an "open" with its files);
// any other type has at most kMaxMessageBytes.
constexpr size_t kMaxOpenBytes = 8u << 20;
constexpr size_t kMaxMessageBytes = 64u << 10;
constexpr size_t kMaxPointerEvents = 256;  // in one "pointer" message

// A page's message, checked: its type and the message as it will be acted on.
struct PageMessage {
    std::string type;
    JsonRecord message;
};

// Checks one message's text against the table. False with the reason,
// which names the field ("events[3].x: 40000 is out of range (-32768 to
// 32767)"); `type` receives the message's type when it has a known one, for
// the error reply.
bool CheckPageMessage(const std::string& text, PageMessage* checked, std::string* type,
                      std::string* reason);

// The message types a page may send, in the table's order (for the docs'
// test and the error for an unknown type).
std::vector<std::string> PageMessageTypes();

// The host services a fault may be injected into, by name.
std::vector<std::string> FaultServiceNames();

// The error reply: {"type":"error","version":1,"request":TYPE,"message":...}.
std::string ErrorReply(const std::string& request, const std::string& message);

// How often a page may send: a bucket of `burst` that refills at `perSecond`.
class RateBound {
public:
    using Clock = std::chrono::steady_clock;
    RateBound(double perSecond, double burst);
    // Takes `count` from the bucket at `now`; false (and nothing taken) when
    // it holds fewer.
    bool Take(double count, Clock::time_point now);

private:
    double perSecond_;
    double burst_;
    double level_;
    Clock::time_point last_;
    bool started_ = false;
};

// Pointer events a page may send a second (a pen at 500 Hz with the page's
// own hold marks fits twice over), and other messages.
constexpr double kPointerEventsPerSecond = 2000;
constexpr double kPointerEventsBurst = 2000;
constexpr double kMessagesPerSecond = 50;
constexpr double kMessagesBurst = 100;

}  // namespace touchsim::serve
