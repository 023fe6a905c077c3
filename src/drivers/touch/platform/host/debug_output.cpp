// The kernel debug output: NKDbgPrintfW formats a message with the target's
// wide formatter, keeps it exactly as formatted (line ends included) in a
// buffer that tests read, echoes it to stderr and hands it to a listener.
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "host_internal.h"
#include "wide_text.h"

namespace host {
namespace {

using Listener = std::function<void(const std::wstring&)>;

struct DebugOutputState {
    std::mutex lock;
    std::wstring buffer;
    bool echo;
    std::shared_ptr<const Listener> listener;
    DebugOutputState() {
        const char* quiet = std::getenv("CE_DEBUG_QUIET");
        echo = !(quiet != nullptr && std::string(quiet) == "1");
    }
};

DebugOutputState& State() {
    static DebugOutputState* state = new DebugOutputState();  // outlives static destructors
    return *state;
}

// One write() per message, so messages of concurrent threads never interleave
// inside a line.
void WriteWhole(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

std::wstring DebugOutput() {
    DebugOutputState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.buffer;
}

std::string DebugOutputUtf8() { return ToUtf8(DebugOutput()); }

void ClearDebugOutput() {
    DebugOutputState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    s.buffer.clear();
}

void SetDebugEcho(bool toStderr) {
    DebugOutputState& s = State();
    std::lock_guard<std::mutex> hold(s.lock);
    s.echo = toStderr;
}

void SetDebugListener(std::function<void(const std::wstring& message)> listener) {
    DebugOutputState& s = State();
    std::shared_ptr<const Listener> next;
    if (listener) next = std::make_shared<const Listener>(std::move(listener));
    std::lock_guard<std::mutex> hold(s.lock);
    s.listener = std::move(next);
}

}  // namespace host

// The listener runs outside the buffer's lock, so it may read DebugOutput();
// it must not print through NKDbgPrintfW itself.
extern "C" void NKDbgPrintfW(LPCWSTR format, ...) {
    if (format == nullptr) return;
    va_list args;
    va_start(args, format);
    std::wstring message = host::detail::FormatWide(format, &args);
    va_end(args);

    host::DebugOutputState& s = host::State();
    bool echo;
    std::shared_ptr<const host::Listener> listener;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.buffer += message;
        echo = s.echo;
        listener = s.listener;
    }
    if (echo) host::WriteWhole(STDERR_FILENO, host::ToUtf8(message));
    if (listener) (*listener)(message);
}
