// live_session.h - a live bench session in its own process: the page's
// messages become the scenario's own steps, run one by one on the virtual
// clock as a batch run runs them, and the session's folder holds that
// scenario as it grows (session.scn, the stroke files it plays, the files
// its base imports), so a saved session replays with plain `touchsim` to
// the same samples, byte for byte.
//
// Time: the scenario's time line follows the page's clock (the pointer's
// own timestamps), and the simulation never runs ahead of the real clock
// nor, while the pen is down, past the last pointer event it has: a stroke
// is a `play` step whose next row is asked for only once the simulation has
// reached the last one. Idle time between actions is at most a second of
// the time line (a `wait`); nothing happens in it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session.h"
#include "text/json_writer.h"

namespace touchsim::serve {

using SteadyClock = std::chrono::steady_clock;

// The page's messages, in order, as the server checked them.
class Inbox {
public:
    struct Command {
        JsonRecord message;
        std::string type;
        SteadyClock::time_point arrival;
    };
    enum class Got { Command, Timeout, Closed };

    void Push(JsonRecord message);
    void Close();
    bool Closed() const;
    // Takes the first command `wanted` accepts (others stay, in order),
    // waiting until `until` at most (none: as long as it takes).
    template <typename Wanted>
    Got Take(Command* command, std::optional<SteadyClock::time_point> until, Wanted wanted);
    Got Take(Command* command, std::optional<SteadyClock::time_point> until = std::nullopt);
    // Puts a command back at the front.
    void Return(Command command);
    // The type of the first command waiting, "" for none.
    std::string FrontType() const;
    // Waits until `until` or the inbox closes; false when it closed.
    bool SleepUntil(SteadyClock::time_point until);

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Command> commands_;
    bool closed_ = false;
};

// The socket to the server: the page's messages in, the session's out. Run
// records are gathered into one "records" message per write, so a burst of
// samples costs one frame.
class Channel {
public:
    explicit Channel(int fd);
    ~Channel();
    void Start();
    Inbox& In() { return inbox_; }
    void Record(std::string json);
    void Send(const JsonRecord& message);
    void SendBinary(std::string bytes);
    // Waits until everything queued has been written (or the server is gone).
    void Flush();
    // The reader stops at a frame's boundary (before the process image is
    // replaced: the next one reads on from there).
    void StopReading();

private:
    struct Out {
        enum Kind { Record, Message, Binary } kind;
        std::string data;
    };
    void Read();
    void Write();

    int fd_;
    int wake_[2] = {-1, -1};  // a pipe that ends the reader's wait
    Inbox inbox_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<Out> out_;
    bool writing_ = false;
    bool stop_ = false;
    bool broken_ = false;
    std::thread reader_;
    std::thread writer_;
};

int RunLiveSession(const SessionOptions& options);

}  // namespace touchsim::serve
