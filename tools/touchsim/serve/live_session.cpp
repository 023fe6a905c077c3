// live_session.cpp - a live bench session: the page's messages as scenario
// steps, the session's folder, the channel to the server.
#include "live_session.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>

#include "files/input_file.h"
#include "frames.h"
#include "host.h"
#include "live_run.h"
#include "protocol.h"
#include "run/observer.h"
#include "scenario/scenario.h"
#include "text/line_text.h"

extern char** environ;

namespace touchsim::serve {

// ------------------------------------------------------------------ inbox

void Inbox::Push(JsonRecord message) {
    Command command;
    command.type = message.value("type", "");
    command.message = std::move(message);
    command.arrival = SteadyClock::now();
    {
        std::lock_guard<std::mutex> hold(lock_);
        commands_.push_back(std::move(command));
    }
    changed_.notify_all();
}

void Inbox::Close() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
    }
    changed_.notify_all();
}

bool Inbox::Closed() const {
    std::lock_guard<std::mutex> hold(lock_);
    return closed_;
}

template <typename Wanted>
Inbox::Got Inbox::Take(Command* command, std::optional<SteadyClock::time_point> until,
                       Wanted wanted) {
    std::unique_lock<std::mutex> hold(lock_);
    const auto found = [&] {
        for (auto it = commands_.begin(); it != commands_.end(); ++it) {
            if (!wanted(it->type)) continue;
            *command = std::move(*it);
            commands_.erase(it);
            return true;
        }
        return false;
    };
    for (;;) {
        if (found()) return Got::Command;
        if (closed_) return Got::Closed;
        if (!until) {
            changed_.wait(hold);
        } else if (changed_.wait_until(hold, *until) == std::cv_status::timeout) {
            if (found()) return Got::Command;
            return closed_ ? Got::Closed : Got::Timeout;
        }
    }
}

Inbox::Got Inbox::Take(Command* command, std::optional<SteadyClock::time_point> until) {
    return Take(command, until, [](const std::string&) { return true; });
}

void Inbox::Return(Command command) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        commands_.push_front(std::move(command));
    }
    changed_.notify_all();
}

std::string Inbox::FrontType() const {
    std::lock_guard<std::mutex> hold(lock_);
    return commands_.empty() ? std::string() : commands_.front().type;
}

bool Inbox::SleepUntil(SteadyClock::time_point until) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_until(hold, until, [&] { return closed_; });
    return !closed_;
}

// ---------------------------------------------------------------- channel

Channel::Channel(int fd) : fd_(fd) {
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

Channel::~Channel() {
    StopReading();
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    if (writer_.joinable()) writer_.join();
    for (int fd : wake_)
        if (fd >= 0) ::close(fd);
}

void Channel::Start() {
    reader_ = std::thread([this] { Read(); });
    writer_ = std::thread([this] { Write(); });
}

void Channel::StopReading() {
    if (!reader_.joinable()) return;
    const char byte = 0;
    if (wake_[1] >= 0) (void)!::write(wake_[1], &byte, 1);
    reader_.join();
}

void Channel::Read() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        const int n = ::poll(fds, wake_[0] >= 0 ? 2 : 1, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN)) return;
        FrameKind kind;
        std::string payload;
        if (!ReadFrame(fd_, &kind, &payload)) break;
        if (kind != FrameKind::Text) continue;
        JsonRecord message = JsonRecord::parse(payload, nullptr, false);
        if (message.is_object()) inbox_.Push(std::move(message));
    }
    inbox_.Close();
}

void Channel::Write() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        changed_.wait(hold, [&] { return stop_ || !out_.empty(); });
        if (out_.empty() && stop_) return;
        std::deque<Out> batch;
        batch.swap(out_);
        writing_ = true;
        hold.unlock();
        std::string records;
        bool ok = !broken_;
        const auto flushRecords = [&] {
            if (records.empty()) return;
            ok = ok && WriteFrame(fd_, FrameKind::Text,
                                  "{\"type\":\"records\",\"records\":[" + records + "]}");
            records.clear();
        };
        for (Out& out : batch) {
            if (out.kind == Out::Record) {
                records += (records.empty() ? "" : ",") + out.data;
                continue;
            }
            flushRecords();
            ok =
                ok && WriteFrame(fd_, out.kind == Out::Binary ? FrameKind::Binary : FrameKind::Text,
                                 out.data);
        }
        flushRecords();
        hold.lock();
        broken_ = !ok;
        writing_ = false;
        changed_.notify_all();
    }
}

void Channel::Record(std::string json) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        out_.push_back({Out::Record, std::move(json)});
    }
    changed_.notify_all();
}

void Channel::Send(const JsonRecord& message) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        out_.push_back(
            {Out::Message, message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)});
    }
    changed_.notify_all();
}

void Channel::SendBinary(std::string bytes) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        out_.push_back({Out::Binary, std::move(bytes)});
    }
    changed_.notify_all();
}

void Channel::Flush() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return broken_ || (out_.empty() && !writing_); });
}

namespace {

// Idle time between two actions is at most this much of the time line.
constexpr uint64_t kMostIdleUs = 1000000;
// A stroke's play step ends once the pen has been up this long.
constexpr uint64_t kStrokeGapUs = 500000;
// While the pen is up after a stroke, the time line moves on in steps of
// this much real time, for this many sampling intervals: the driver takes
// its pen-up sample, a calibration point its capture.
constexpr auto kPenUpStep = std::chrono::milliseconds(10);
constexpr uint64_t kPenUpIntervals = 3;
// A play or calibration step ends this long before its step limit.
constexpr uint64_t kLimitMarginUs = 1000000;
const char kScenarioFile[] = "session.scn";
const char kRecordsFile[] = "session.jsonl";

// The default module: the demo's (sim/scenarios/demo.scn and demo.reg),
// calibrated, so a page can be drawn on at once.
const char kDefaultBase[] =
    R"(# touchsim serve: the default module, the demo's (sim/scenarios/demo.scn)
processor pxa270
codec wm9712
display 640 480
panel mirror-y offset 0.06 0.04 scale 0.88 0.84 noise 0.002
set SamplingInterval dword 20
set MaxCalError dword 5
set TouchButton0 string 0,485,80,40,27
set TouchButton1 string 560,485,80,40,13
enable
calibrate
)";

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    std::string s = text;
    if (s == "-0.000") s = "0.000";
    return s;
}

// A time of a stroke file: milliseconds with three decimals.
std::string TimeMs(uint64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03u", static_cast<unsigned long long>(us / 1000),
                  static_cast<unsigned>(us % 1000));
    return text;
}

double MonotonicMs(SteadyClock::time_point t) {
    return std::chrono::duration<double, std::milli>(t.time_since_epoch()).count();
}

SteadyClock::time_point FromMs(double ms) {
    return SteadyClock::time_point(std::chrono::duration_cast<SteadyClock::duration>(
        std::chrono::duration<double, std::milli>(ms)));
}

// The page's clock against the session's: the scenario's time line is the
// page's clock moved by an offset, and a message's page time is at least
// the least delay seen before the real clock here.
class PageClock {
public:
    bool Anchored() const { return anchored_; }
    void Anchor(double pageMs, uint64_t scheduleUs) {
        offsetUs_ = static_cast<int64_t>(scheduleUs) - std::llround(pageMs * 1000);
        anchored_ = true;
    }
    void Heard(double pageMs, SteadyClock::time_point arrival) {
        const double delay = MonotonicMs(arrival) - pageMs;
        if (!heard_ || delay < leastDelayMs_) leastDelayMs_ = delay;
        heard_ = true;
    }
    int64_t ScenarioUs(double pageMs) const { return std::llround(pageMs * 1000) + offsetUs_; }
    void Shift(int64_t us) { offsetUs_ += us; }
    double PageNow() const { return MonotonicMs(SteadyClock::now()) - leastDelayMs_; }
    uint64_t ScenarioNow() const {
        return static_cast<uint64_t>(std::max<int64_t>(0, ScenarioUs(PageNow())));
    }
    // When a point of the time line is due by the real clock.
    SteadyClock::time_point WallOf(uint64_t scheduleUs) const {
        return FromMs((static_cast<int64_t>(scheduleUs) - offsetUs_) / 1000.0 + leastDelayMs_);
    }

private:
    bool anchored_ = false;
    bool heard_ = false;
    int64_t offsetUs_ = 0;
    double leastDelayMs_ = 0;
};

// How the simulation is paced: as fast as it runs, at a speed (a base
// scenario, an opened file), or by the page's clock.
class Pace {
public:
    Pace(const PageClock& clock, Inbox& inbox) : clock_(clock), inbox_(inbox) {}
    void Unpaced() { mode_ = Mode::Unpaced; }
    void AtSpeed(double speed, uint64_t scheduleUs) {
        if (speed <= 0) return Unpaced();
        mode_ = Mode::Speed;
        speed_ = speed;
        anchorUs_ = scheduleUs;
        anchorWall_ = SteadyClock::now();
    }
    void ByPage() { mode_ = Mode::Page; }
    // The window manager's sleep to `scheduleUs` waits here until the real
    // clock has reached it (or the page went away).
    void WaitFor(uint64_t scheduleUs) {
        SteadyClock::time_point due;
        switch (mode_) {
            case Mode::Unpaced:
                return;
            case Mode::Speed:
                due =
                    anchorWall_ + std::chrono::duration_cast<SteadyClock::duration>(
                                      std::chrono::duration<double, std::micro>(
                                          (static_cast<double>(scheduleUs) - anchorUs_) / speed_));
                break;
            case Mode::Page:
                if (!clock_.Anchored()) return;
                due = clock_.WallOf(scheduleUs);
                break;
        }
        if (due > SteadyClock::now()) inbox_.SleepUntil(due);
    }

private:
    enum class Mode { Unpaced, Speed, Page };
    const PageClock& clock_;
    Inbox& inbox_;
    Mode mode_ = Mode::Unpaced;
    double speed_ = 1;
    uint64_t anchorUs_ = 0;
    SteadyClock::time_point anchorWall_;
};

// The session's folder: the scenario as it grows and every file it names.
class SessionFolder {
public:
    ~SessionFolder() {
        if (!dir_.empty() && !kept_) {
            std::error_code ignored;
            std::filesystem::remove_all(dir_, ignored);
        }
    }
    // In `home` (the server's folder for the session), else in $TMPDIR.
    bool Create(const std::string& home, std::string* error) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            home.empty() ? std::string(base && *base ? base : "/tmp") + "/touchsim-session.XXXXXX"
                         : home + "/run.XXXXXX";
        if (!mkdtemp(&pattern[0])) {
            *error = "no folder for the session in " + pattern + ": " + std::strerror(errno);
            return false;
        }
        dir_ = pattern;
        return true;
    }
    void Adopt(const std::string& dir) { dir_ = dir; }
    void Keep() { kept_ = true; }
    const std::string& Dir() const { return dir_; }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    bool Write(const std::string& name, const std::string& text, std::string* error) const {
        FILE* file = std::fopen(Path(name).c_str(), "wb");
        bool ok = file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (file && std::fclose(file) != 0) ok = false;
        if (!ok) *error = Path(name) + ": " + std::strerror(errno);
        return ok;
    }
    bool Read(const std::string& name, std::string* text) const {
        std::string error;
        return ReadInputFile(Path(name), size_t{1} << 30, text, nullptr, &error);
    }

    void SetLines(std::vector<std::string> lines) { lines_ = std::move(lines); }
    const std::vector<std::string>& Lines() const { return lines_; }
    int NextLine() const { return static_cast<int>(lines_.size()) + 1; }
    // Adds the next line of the scenario (the one NextLine gave).
    void AddLine(const std::string& text) {
        lines_.push_back(text);
        std::string error;
        Write(kScenarioFile, ScenarioText(), &error);
    }
    std::string ScenarioText() const {
        std::string text;
        for (const std::string& line : lines_) text += line + "\n";
        return text;
    }
    // A name no file of the folder has: "stroke-001.csv".
    std::string NewName(const std::string& stem, const std::string& extension) {
        for (;;) {
            char name[64];
            std::snprintf(name, sizeof name, "%s-%03u", stem.c_str(), ++serials_[stem]);
            const std::string whole = name + extension;
            if (!std::filesystem::exists(Path(whole))) return whole;
        }
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::string dir_;
    bool kept_ = false;
    std::vector<std::string> lines_;
    std::map<std::string, unsigned> serials_;
};

la_ssize_t AppendToString(struct archive*, void* target, const void* data, size_t size) {
    static_cast<std::string*>(target)->append(static_cast<const char*>(data), size);
    return static_cast<la_ssize_t>(size);
}

// The files as a tar archive, all in the folder `top`.
bool TarArchive(const std::string& top,
                const std::vector<std::pair<std::string, std::string>>& files, std::string* out,
                std::string* error) {
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    bool ok = archive_write_open(a, out, nullptr, AppendToString, nullptr) == ARCHIVE_OK;
    const time_t now = std::time(nullptr);
    for (const auto& [name, text] : files) {
        if (!ok) break;
        struct archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, (top + "/" + name).c_str());
        archive_entry_set_size(entry, static_cast<la_int64_t>(text.size()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_mtime(entry, now, 0);
        ok = archive_write_header(a, entry) == ARCHIVE_OK &&
             (text.empty() || archive_write_data(a, text.data(), text.size()) ==
                                  static_cast<la_ssize_t>(text.size()));
        archive_entry_free(entry);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    if (!ok) *error = archive_error_string(a) ? archive_error_string(a) : "the archive failed";
    archive_write_free(a);
    return ok;
}

JsonRecord Message(const char* type) {
    JsonRecord m;
    m["type"] = type;
    return m;
}

JsonRecord Lines(const std::vector<std::string>& lines) {
    JsonRecord list = JsonRecord::array();
    for (const std::string& line : lines) list.push_back(line);
    return list;
}

class LiveSession;

// The rows of a live stroke or calibration, made from the page's pointer
// events as they come, and written as the step's stroke file.
class LiveRows : public StrokeRowSource {
public:
    enum class Kind { Play, Calibrate };
    LiveRows(LiveSession& session, Kind kind, std::deque<JsonRecord> first);
    void Started(uint64_t scheduleUs) override;
    bool Next(StrokeRow* row) override;
    void Target(int n, int count, int x, int y) override;
    void Captured(int n, bool captured) override;
    const std::string& Csv() const { return csv_; }
    bool Cancelled() const { return cancelled_; }
    std::string Why() const { return why_; }

private:
    bool OfEvent(const JsonRecord& event, StrokeRow* row);
    bool Row(uint64_t atScheduleUs, bool down, double x, double y, double pressure, StrokeRow* row);
    bool Lift(uint64_t atScheduleUs, StrokeRow* row) {
        return Row(atScheduleUs, false, 0, 0, 0, row);
    }
    bool WhilePenUp(StrokeRow* row);
    bool WhilePenDown(StrokeRow* row);
    void Take(Inbox::Command& command);
    void ReturnPending();
    uint64_t Now() const;
    uint64_t Interval() const;

    LiveSession& session_;
    Kind kind_;
    std::deque<JsonRecord> pending_;  // pointer events not yet made rows
    uint64_t start_ = 0;
    bool started_ = false;
    bool penDown_ = false;
    bool rowsBegun_ = false;
    uint64_t lastUs_ = 0;  // the last row's point of the time line
    uint64_t liftUs_ = 0;  // where the pen last lifted
    bool ended_ = false;
    bool cancelled_ = false;
    std::string why_;
    std::string csv_ = "time_ms,x,y,pen,pressure\n";
};

class LiveSession {
public:
    LiveSession(const SessionOptions& options, Channel& channel)
        : options_(options), channel_(channel), pace_(clock_, channel.In()) {}
    int Run();

private:
    friend class LiveRows;

    bool PrepareBase(std::string* error);
    bool CopyBase(const std::string& original, std::string* error);
    void OnRecord(const std::string& line, const char* type);
    [[noreturn]] void Hang(const std::string& message);
    void RunBase(const Scenario& base);
    void Loop();
    void Dispatch(Inbox::Command& command);
    // Brings the time line to the command's time: a `wait` for the idle time
    // since the last step (at most kMostIdleUs).
    void CatchUp(double pageMs);
    bool RunLine(const std::string& text);
    StepOutcome RunStep(const Step& step, const std::string& text, StrokeRowSource* rows = nullptr);
    void Stroke(Inbox::Command& command);
    void Calibrate(Inbox::Command& command);
    void Setting(const Inbox::Command& command);
    void System(const Inbox::Command& command);
    void Reenable(const Inbox::Command& command, const std::string& action);
    void Save();
    void Open(const Inbox::Command& command);
    void Restart(const std::string& why, const std::vector<std::string>& baseLines,
                 const std::vector<std::pair<std::string, std::string>>& files, double speed);
    std::vector<std::string> ModuleBase(const JsonRecord& module) const;
    std::vector<std::string> RestartBase(std::string* kept) const;
    std::vector<int> LeaveOutClosingTeardown(Scenario& base);
    std::vector<std::pair<std::string, std::string>> BaseFiles() const;
    void SendStep(const Step& step, const std::string& text, const StepOutcome& outcome);
    void SendUpdates();
    void SendModule();
    void SendSettings(const JsonRecord* applied = nullptr);
    void SendReady();
    std::string ReadyMessage() const;
    void SendState(const std::string& state, const std::string& message = std::string());
    void AtSyncPoint();
    void Refuse(const std::string& request, const std::string& message);

    const SessionOptions& options_;
    Channel& channel_;
    PageClock clock_;
    Pace pace_;
    SessionFolder folder_;
    size_t baseLines_ = 0;  // lines of the base scenario in the folder's scenario
    int firstEnableLine_ = 0;   // the base's first enable, 0 when it has none
    std::vector<int> leftOut_;  // the base's closing lines not run
    std::vector<std::string> baseFiles_;
    std::unique_ptr<LiveRun> run_;
    std::string ended_;  // the failure that ended the run, "" while it goes on
    std::mutex recordLock_;
    JsonRecord lastStroke_;
    JsonRecord lastCalibration_;
    std::atomic<bool> figuresChanged_{false};
    std::string moduleSent_;
    bool calibrating_ = false;
};

// ------------------------------------------------------------- live rows

LiveRows::LiveRows(LiveSession& session, Kind kind, std::deque<JsonRecord> first)
    : session_(session), kind_(kind), pending_(std::move(first)) {}

uint64_t LiveRows::Now() const {
    return session_.clock_.ScenarioNow();
}

uint64_t LiveRows::Interval() const {
    return session_.run_->SamplingIntervalMs() * 1000u;
}

void LiveRows::Started(uint64_t scheduleUs) {
    start_ = scheduleUs;
    started_ = true;
    lastUs_ = scheduleUs;
    if (kind_ == Kind::Play && !pending_.empty()) {
        // The stroke's first event is the step's start.
        const int64_t first = session_.clock_.ScenarioUs(pending_.front()["t"].get<double>());
        session_.clock_.Shift(static_cast<int64_t>(scheduleUs) - first);
    }
}

// A row at a point of the time line (after the last), written to the file
// as the file is read back, so the replay moves the stylus exactly so.
bool LiveRows::Row(uint64_t atScheduleUs, bool down, double x, double y, double pressure,
                   StrokeRow* row) {
    const bool first = csv_.find('\n') == csv_.size() - 1;
    uint64_t at = first ? start_ : std::max(atScheduleUs, lastUs_ + 1);
    lastUs_ = at;
    *row = StrokeRow();
    row->atUs = at - start_;
    row->down = down;
    std::string line = TimeMs(row->atUs) + ",";
    if (down) {
        const std::string xs = Format("%.3f", x), ys = Format("%.3f", y);
        const std::string ps = Format("%.3f", std::clamp(pressure, 0.0, 1.0));
        row->x = std::strtod(xs.c_str(), nullptr);
        row->y = std::strtod(ys.c_str(), nullptr);
        row->pressure = std::strtod(ps.c_str(), nullptr);
        line += xs + "," + ys + ",down," + ps;
    } else {
        line += ",,up";
        if (penDown_ || first) liftUs_ = at;  // a lift, not a pen-up row after one
    }
    csv_ += line + "\n";
    penDown_ = down;
    return true;
}

// A pointer event of the page as a row: the stylus on the panel in display
// pixels (the page gives the report's frame, where the stylus on pixel X is
// at X + 0.5).
bool LiveRows::OfEvent(const JsonRecord& e, StrokeRow* row) {
    const bool down = e["down"].get<bool>();
    if (!down && !penDown_) return false;
    const int64_t at = session_.clock_.ScenarioUs(e["t"].get<double>());
    uint64_t atUs = static_cast<uint64_t>(std::max<int64_t>(0, at));
    // A stroke as long as the step limit is lifted before it, so the step
    // ends whole; the pen still down starts the next stroke's step.
    const uint64_t latest = start_ + session_.run_->StepLimitUs() - 2 * Interval() - kLimitMarginUs;
    if (kind_ == Kind::Play && down && atUs >= latest) {
        pending_.push_front(e);
        ReturnPending();
        ended_ = true;
        why_ = "the stroke reached the step limit: lifted there, and it goes on as a new stroke";
        return penDown_ ? Lift(std::max(lastUs_ + 1, latest), row) : false;
    }
    if (down && !penDown_ && atUs <= lastUs_) {
        // A touch the page's clock puts before the time line's last row (the
        // simulation ran ahead meanwhile): the stroke keeps its own timing,
        // later by as much.
        session_.clock_.Shift(static_cast<int64_t>(lastUs_ + 1 - atUs));
        atUs = lastUs_ + 1;
    }
    return Row(atUs, down, e["x"].get<double>() - 0.5, e["y"].get<double>() - 0.5,
               e["pressure"].get<double>(), row);
}

// Events of a message not yet made rows go back for the next step.
void LiveRows::ReturnPending() {
    if (pending_.empty()) return;
    Inbox::Command command;
    command.type = "pointer";
    command.message = Message("pointer");
    command.message["t"] = pending_.front()["t"];
    command.message["events"] = JsonRecord::array();
    for (JsonRecord& e : pending_) command.message["events"].push_back(std::move(e));
    command.arrival = SteadyClock::now();
    pending_.clear();
    session_.channel_.In().Return(std::move(command));
}

bool LiveRows::Next(StrokeRow* row) {
    session_.AtSyncPoint();
    if (!rowsBegun_ && kind_ == Kind::Calibrate) {
        // The first row marks where the first target was shown: the time
        // the user took to reach it is the rows' own.
        rowsBegun_ = true;
        return Lift(start_, row);
    }
    rowsBegun_ = true;
    for (;;) {
        if (ended_) return false;
        if (cancelled_) {
            ended_ = true;
            return penDown_ ? Lift(Now(), row) : false;
        }
        if (!pending_.empty()) {
            const JsonRecord event = std::move(pending_.front());
            pending_.pop_front();
            if (OfEvent(event, row)) return true;
            continue;
        }
        if (session_.channel_.In().Closed()) {
            // The page went: the pen lifts where it was.
            ended_ = true;
            return penDown_ ? Lift(Now(), row) : false;
        }
        const bool got = penDown_ ? WhilePenDown(row) : WhilePenUp(row);
        if (got) return true;
    }
}

// A pointer message's events become rows to make; a cancel cancels.
void LiveRows::Take(Inbox::Command& command) {
    session_.clock_.Heard(command.message["t"].get<double>(), command.arrival);
    if (command.type == "calibrate-cancel") {
        cancelled_ = true;
        why_ = "cancelled on the page";
        return;
    }
    for (JsonRecord& e : command.message["events"]) pending_.push_back(std::move(e));
}

// The pen down: the next pointer message (a calibration's cancel too);
// nothing else can come between rows of a stroke.
bool LiveRows::WhilePenDown(StrokeRow*) {
    Inbox::Command command;
    const auto wanted = [&](const std::string& type) {
        return type == "pointer" || (kind_ == Kind::Calibrate && type == "calibrate-cancel");
    };
    if (session_.channel_.In().Take(&command, std::nullopt, wanted) == Inbox::Got::Command)
        Take(command);
    return false;
}

// The pen up: the time line moves on for a few sampling intervals after the
// lift (pen-up rows: the driver takes its pen-up sample, a calibration its
// capture), then waits for the next pointer message. A stroke's step ends
// after kStrokeGapUs, at any other command, and before the step limit.
bool LiveRows::WhilePenUp(StrokeRow* row) {
    Inbox& inbox = session_.channel_.In();
    const uint64_t now = Now();
    const uint64_t limitUs = start_ + session_.run_->StepLimitUs() - kLimitMarginUs;
    const uint64_t gapEnd = liftUs_ + kStrokeGapUs;
    const uint64_t movingUntil = liftUs_ + kPenUpIntervals * Interval();
    const bool touchedYet = csv_.find(",down,") != std::string::npos;
    if (kind_ == Kind::Play) {
        const std::string front = inbox.FrontType();
        if ((!front.empty() && front != "pointer") || now >= gapEnd || now >= limitUs) {
            ended_ = true;
            return false;
        }
    } else if (now >= limitUs) {
        cancelled_ = true;
        why_ = "the calibration ran up to the step limit";
        return false;
    }
    const bool moving = touchedYet && now < movingUntil;
    std::optional<SteadyClock::time_point> until;
    if (moving)
        until = SteadyClock::now() + kPenUpStep;
    else if (kind_ == Kind::Play)
        until = session_.clock_.WallOf(gapEnd);
    else
        until = session_.clock_.WallOf(limitUs);
    const auto wanted = [&](const std::string& type) {
        if (kind_ == Kind::Calibrate) return type == "pointer" || type == "calibrate-cancel";
        return true;
    };
    Inbox::Command command;
    switch (inbox.Take(&command, until, wanted)) {
        case Inbox::Got::Closed:
            return false;
        case Inbox::Got::Timeout:
            if (moving) return Lift(std::max(Now(), lastUs_ + 1), row);
            return false;  // the checks above end the step
        case Inbox::Got::Command:
            break;
    }
    if (command.type != "pointer" && command.type != "calibrate-cancel")
        inbox.Return(std::move(command));
    else
        Take(command);
    return false;
}

void LiveRows::Target(int n, int count, int x, int y) {
    JsonRecord m = Message("target");
    m["n"] = n;
    m["count"] = count;
    m["x"] = x + 0.5;
    m["y"] = y + 0.5;
    m["hold_ms"] = kCaptureHoldMs;
    m["state"] = "show";
    session_.channel_.Send(m);
}

void LiveRows::Captured(int n, bool captured) {
    JsonRecord m = Message("target");
    m["n"] = n;
    m["state"] = captured ? "captured" : "missed";
    session_.channel_.Send(m);
}

// ---------------------------------------------------------------- session

void LiveSession::Refuse(const std::string& request, const std::string& message) {
    JsonRecord m = Message("error");
    m["version"] = kProtocolVersion;
    m["request"] = request;
    m["message"] = message;
    channel_.Send(m);
}

void LiveSession::SendState(const std::string& state, const std::string& message) {
    JsonRecord m = Message("state");
    m["state"] = state;
    m["message"] = message;
    m["t_us"] = run_ ? run_->Schedule() : 0;
    channel_.Send(m);
}

void LiveSession::OnRecord(const std::string& line, const char* type) {
    channel_.Record(line);
    const bool stroke = std::strcmp(type, "stroke") == 0;
    if (!stroke && std::strcmp(type, "calibration") != 0) return;
    JsonRecord record = JsonRecord::parse(line, nullptr, false);
    std::lock_guard<std::mutex> hold(recordLock_);
    (stroke ? lastStroke_ : lastCalibration_) = std::move(record);
    figuresChanged_ = true;
}

void LiveSession::Hang(const std::string& message) {
    JsonRecord m = Message("ended");
    m["reason"] = "failed";
    m["message"] = "the simulation cannot go on: " + message;
    channel_.Send(m);
    channel_.Flush();
    std::_Exit(kExitStepFailed);
}

// The base scenario's own copy in the session's folder, its files beside it
// under their plain names, so the folder replays by itself.
bool LiveSession::CopyBase(const std::string& original, std::string* error) {
    ScenarioLimits limits;
    limits.stepLimitMs = options_.run.limits.StepMs();
    limits.maxSteps = options_.run.limits.maxSteps;
    Scenario scenario;
    if (!LoadScenario(original, limits, &scenario, error)) return false;
    std::string text;
    if (!ReadInputFile(original, limits.maxFileBytes, &text, nullptr, error)) return false;
    std::vector<std::string> lines = SplitLines(text);
    std::vector<std::string> names = {kScenarioFile, kRecordsFile};
    for (const Step& step : scenario.steps) {
        if (step.path.empty()) continue;
        std::string name = std::filesystem::path(step.path).filename().string();
        for (int n = 2; std::find(names.begin(), names.end(), name) != names.end(); ++n)
            name = std::filesystem::path(step.path).stem().string() + "-" + std::to_string(n) +
                   std::filesystem::path(step.path).extension().string();
        names.push_back(name);
        std::string content;
        if (!ReadInputFile(step.path, limits.maxFileBytes, &content, nullptr, error) ||
            !folder_.Write(name, content, error))
            return false;
        const std::string command = step.verb == Verb::Registry ? "registry "
                                    : step.verb == Verb::Play   ? "play "
                                                                : "calibrate play ";
        lines[step.line - 1] = (step.expectFailure ? "expect-fail " : "") + command + name;
    }
    folder_.SetLines(lines);
    return folder_.Write(kScenarioFile, folder_.ScenarioText(), error);
}

bool LiveSession::PrepareBase(std::string* error) {
    if (options_.adopt) {
        folder_.Adopt(std::filesystem::path(options_.scenario).parent_path().string());
        std::string text;
        if (!folder_.Read(kScenarioFile, &text)) {
            *error = folder_.Path(kScenarioFile) + ": cannot be read";
            return false;
        }
        folder_.SetLines(SplitLines(text));
        return true;
    }
    if (!folder_.Create(options_.home, error)) return false;
    if (!options_.scenario.empty()) return CopyBase(options_.scenario, error);
    folder_.SetLines(SplitLines(kDefaultBase));
    return folder_.Write(kScenarioFile, folder_.ScenarioText(), error);
}

std::vector<std::pair<std::string, std::string>> LiveSession::BaseFiles() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : baseFiles_) {
        std::string text;
        if (folder_.Read(name, &text)) files.emplace_back(name, text);
    }
    return files;
}

int LiveSession::Run() {
    std::string error;
    Scenario base;
    bool loaded = false;
    if (PrepareBase(&error)) {
        ScenarioLimits limits;
        limits.stepLimitMs = options_.run.limits.StepMs();
        limits.maxSteps = options_.run.limits.maxSteps;
        // A base in the session's folder (an opened scenario, a restart's)
        // reads only the folder's files.
        limits.confined = options_.adopt;
        limits.confinedTo = "the session's files (those sent with the scenario)";
        loaded = LoadScenario(folder_.Path(kScenarioFile), limits, &base, &error);
    }
    if (!loaded) {
        JsonRecord m = Message("ended");
        m["reason"] = "failed";
        m["message"] = "the session's scenario cannot run: " + error;
        channel_.Send(m);
        channel_.Flush();
        return kExitBadInput;
    }
    leftOut_ = LeaveOutClosingTeardown(base);
    for (const Step& step : base.steps)
        if (step.verb == Verb::Enable && firstEnableLine_ == 0) firstEnableLine_ = step.line;
    baseLines_ = folder_.Lines().size();
    baseFiles_ = folder_.Files();
    for (const char* own : {kScenarioFile, kRecordsFile})
        baseFiles_.erase(std::remove(baseFiles_.begin(), baseFiles_.end(), own), baseFiles_.end());
    run_ = std::make_unique<LiveRun>(
        kScenarioFile, folder_.Path(kRecordsFile), options_.run,
        [this](const std::string& line, const char* type) { OnRecord(line, type); },
        [this](const std::string& message) { Hang(message); });
    run_->SetPacer([this](uint64_t scheduleUs) { pace_.WaitFor(scheduleUs); });
    JsonRecord start = Message("start");
    start["session"] = options_.id;
    start["scenario"] = {{"name", kScenarioFile}, {"lines", Lines(folder_.Lines())}};
    start["speed"] = options_.speed;
    channel_.Send(start);
    RunBase(base);
    Loop();
    run_.reset();
    return kExitSuccess;
}

void LiveSession::RunBase(const Scenario& base) {
    SendState("base", "running the session's scenario");
    pace_.AtSpeed(options_.speed, 0);
    for (const Step& step : base.steps) {
        if (channel_.In().Closed()) break;
        if (RunStep(step, folder_.Lines()[step.line - 1]).failed) break;
    }
    pace_.ByPage();
    SendReady();
}

void LiveSession::Loop() {
    for (;;) {
        Inbox::Command command;
        if (channel_.In().Take(&command) != Inbox::Got::Command) return;
        Dispatch(command);
    }
}

void LiveSession::Dispatch(Inbox::Command& command) {
    const std::string& type = command.type;
    const JsonRecord& m = command.message;
    if (m.contains("t")) {
        if (!clock_.Anchored()) clock_.Anchor(m["t"].get<double>(), run_->Schedule());
        clock_.Heard(m["t"].get<double>(), command.arrival);
    }
    if (type == "hello") return;  // its time anchors the clock; the ready went out after the base
    if (type == "save") return Save();
    if (type == "restart") {
        std::string kept;
        const std::vector<std::string> base = RestartBase(&kept);
        return Restart("restarted from the page" +
                           (kept.empty() ? std::string(", the base's settings only")
                                         : ", keeping the settings changed on the page: " + kept),
                       base, BaseFiles(), 0);
    }
    if (type == "module") {
        std::vector<std::pair<std::string, std::string>> none;
        return Restart("the module changed", ModuleBase(m), none, 0);
    }
    if (type == "open") return Open(command);
    if (type == "calibrate-cancel") return;  // no calibration runs
    if (!ended_.empty())
        return Refuse(type, "the run has ended (" + ended_ + "); save it, or restart the session");
    if (type == "pointer") return Stroke(command);
    if (type == "calibrate") return Calibrate(command);
    if (type == "setting") return Setting(command);
    if (type == "system") return System(command);
    if (type == "panel-shift") {
        CatchUp(command.message["t"].get<double>());
        RunLine("panel-shift " + std::to_string(m["dx"].get<int>()) + " " +
                std::to_string(m["dy"].get<int>()));
        return SendModule();
    }
}

void LiveSession::CatchUp(double pageMs) {
    const uint64_t schedule = run_->Schedule();
    int64_t at = clock_.ScenarioUs(pageMs);
    if (at < static_cast<int64_t>(schedule)) {
        clock_.Shift(static_cast<int64_t>(schedule) - at);  // the simulation is ahead of the page
        at = static_cast<int64_t>(schedule);
    }
    const uint64_t idle = static_cast<uint64_t>(at) - schedule;
    if (idle > kMostIdleUs) {
        clock_.Shift(-static_cast<int64_t>(idle - kMostIdleUs));
        at = static_cast<int64_t>(schedule + kMostIdleUs);
    }
    const uint64_t ms = (static_cast<uint64_t>(at) - schedule) / 1000;
    if (ms > 0 && run_->Schedule() > 0) RunLine("wait " + std::to_string(ms));
}

// A step from its scenario line: parsed as a scenario's line is, run, and
// written to the folder's scenario.
// A step the page asked for may fail and the session goes on (a refused
// calibration is a result to show): it is written as a scenario expects
// such a failure, so the saved scenario replays as it ran.
std::string LineAsRun(const std::string& text, const StepOutcome& outcome) {
    return (outcome.expected ? "expect-fail " : "") + text;
}

bool LiveSession::RunLine(const std::string& text) {
    ScenarioLimits limits;
    limits.stepLimitMs = options_.run.limits.StepMs();
    Scenario scenario;
    scenario.path = folder_.Path(kScenarioFile);
    scenario.directory = folder_.Dir();
    Step step;
    std::string error;
    if (!ParseStepLine(text, folder_.NextLine(), scenario, limits, &step, &error)) {
        Refuse("", text + ": " + error);
        return false;
    }
    step.mayFail = true;
    const StepOutcome outcome = RunStep(step, text);
    folder_.AddLine(LineAsRun(text, outcome));
    return !outcome.failed && !outcome.expected;
}

StepOutcome LiveSession::RunStep(const Step& step, const std::string& text, StrokeRowSource* rows) {
    JsonRecord m = Message("step");
    m["line"] = step.line;
    m["text"] = text;
    m["state"] = "running";
    channel_.Send(m);
    const StepOutcome outcome = run_->Step(step, rows);
    if (outcome.failed && ended_.empty()) ended_ = run_->Failure();
    // A played stroke would stay open until the next step, which on a page
    // may come much later: its record and figures are due now. The record
    // is the one the next step would make (as a save's is).
    if (!outcome.failed && step.verb == Verb::Play) run_->EndStroke();
    SendStep(step, text, outcome);
    SendUpdates();
    return outcome;
}

// "failed" with ends_run false: the page allowed it to fail (written with
// expect-fail) and the session goes on; an expect-fail of the base that
// failed is done.
void LiveSession::SendStep(const Step& step, const std::string& text, const StepOutcome& o) {
    const bool allowed = o.expected && !step.expectFailure;
    JsonRecord m = Message("step");
    m["line"] = step.line;
    m["text"] = text;
    m["state"] = o.failed || allowed ? "failed" : "done";
    m["ends_run"] = o.failed;
    m["t_us"] = run_->Schedule();
    // The step's own failure; its line and command are the step's own fields.
    if (o.failed || allowed) m["message"] = o.message;
    channel_.Send(m);
    if (o.failed) SendState("ended", ended_);
}

void LiveSession::AtSyncPoint() {
    const std::vector<Rejection> rejections = run_->NewRejections();
    if (!rejections.empty()) {
        JsonRecord m = Message("rejected");
        JsonRecord list = JsonRecord::array();
        for (const Rejection& r : rejections)
            list.push_back({{"x", r.x},
                            {"y", r.y},
                            {"reason", r.reason},
                            {"spread_x", r.spreadX},
                            {"spread_y", r.spreadY},
                            {"spread_pressure", r.spreadPressure},
                            {"pressure", r.pressure}});
        m["measurements"] = list;
        channel_.Send(m);
    }
    if (figuresChanged_.exchange(false)) {
        JsonRecord m = Message("figures");
        m["session"] = run_->SessionFigures();
        m["stroke"] = run_->LastStroke();
        // A stroke swallowed off the display while the driver has no
        // calibration (its raw readings passed through): calibrate first.
        m["calibrate_first"] =
            !m["stroke"].is_null() && m["stroke"]["off_display"].get<bool>() && !run_->Calibrated();
        std::lock_guard<std::mutex> hold(recordLock_);
        m["calibration"] = lastCalibration_;
        channel_.Send(m);
    }
}

void LiveSession::SendUpdates() {
    AtSyncPoint();
    SendModule();
}

void LiveSession::SendModule() {
    const ModuleView view = run_->Module();
    if (!view.built) return;
    JsonRecord m = Message("module");
    m["width"] = view.width;
    m["height"] = view.height;
    m["panel"] = {{"left", view.panelLeft},
                  {"top", view.panelTop},
                  {"right", view.panelRight},
                  {"bottom", view.panelBottom}};
    JsonRecord buttons = JsonRecord::array();
    for (const TouchButtonRect& b : view.buttons)
        buttons.push_back({{"left", b.left},
                           {"top", b.top},
                           {"width", b.width},
                           {"height", b.height},
                           {"vk", b.virtualKey}});
    m["buttons"] = buttons;
    m["module"] = view.module;
    const std::string text = m.dump();
    if (text == moduleSent_) return;
    moduleSent_ = text;
    channel_.Send(m);
}

void LiveSession::SendSettings(const JsonRecord* applied) {
    JsonRecord m = Message("settings");
    m["settings"] = run_->Settings();
    if (applied) m["applied"] = *applied;
    channel_.Send(m);
}

void LiveSession::SendReady() {
    moduleSent_.clear();
    SendModule();
    SendSettings();
    figuresChanged_ = true;
    AtSyncPoint();
    JsonRecord m = Message("ready");
    m["session"] = options_.id;
    m["scenario"] = {{"name", kScenarioFile}, {"lines", Lines(folder_.Lines())}};
    m["sampling_interval_ms"] = run_->SamplingIntervalMs();
    m["capture_hold_ms"] = kCaptureHoldMs;
    m["step_limit_ms"] = run_->StepLimitUs() / 1000;
    m["figure_table"] = LiveRun::FigureTableJson();
    m["ended"] = ended_.empty() ? JsonRecord() : JsonRecord(ended_);
    m["enabled"] = run_->Enabled();
    m["left_out"] = leftOut_;
    m["t_us"] = run_->Schedule();
    channel_.Send(m);
    SendState(ended_.empty() ? "live" : "ended", ended_.empty() ? ReadyMessage() : ended_);
}

// What the page is told of the base as it has run.
std::string LiveSession::ReadyMessage() const {
    std::string message;
    if (!leftOut_.empty()) {
        std::string lines;
        for (int line : leftOut_) lines += (lines.empty() ? "" : ", ") + std::to_string(line);
        message = "the scenario's closing " +
                  std::string(leftOut_.size() == 1 ? "line " : "lines ") + lines +
                  " (disabling or unloading the driver) left out: it stays enabled";
    }
    if (!run_->Enabled())
        message += (message.empty() ? "" : "; ") +
                   std::string("the driver is not enabled: enable it to draw");
    return message;
}

// A pointer message whose first event touches: a stroke, as a play step of
// the stroke file its rows make.
void LiveSession::Stroke(Inbox::Command& command) {
    std::deque<JsonRecord> events;
    bool touching = false;
    for (JsonRecord& e : command.message["events"]) {
        touching = touching || e["down"].get<bool>();
        if (touching) events.push_back(std::move(e));  // events before the touch are nothing
    }
    if (events.empty()) return;
    CatchUp(events.front()["t"].get<double>());
    const std::string name = folder_.NewName("stroke", ".csv");
    Step step;
    step.verb = Verb::Play;
    step.name = "play";
    step.line = folder_.NextLine();
    step.word = name;
    step.path = folder_.Path(name);
    step.mayFail = true;
    LiveRows rows(*this, LiveRows::Kind::Play, std::move(events));
    SendState("stroke");
    const std::string text = "play " + name;
    const StepOutcome outcome = RunStep(step, text, &rows);
    std::string error;
    folder_.Write(name, rows.Csv(), &error);
    folder_.AddLine(LineAsRun(text, outcome));
    if (outcome.failed) return;
    if (outcome.expected)
        SendState("live", "the stroke: " + outcome.message);
    else
        SendState("live", rows.Why());
}

void LiveSession::Calibrate(Inbox::Command& command) {
    CatchUp(command.message["t"].get<double>());
    const std::string name = folder_.NewName("calibration", ".csv");
    Step step;
    step.verb = Verb::Calibrate;
    step.name = "calibrate";
    step.line = folder_.NextLine();
    step.word = name;
    step.path = folder_.Path(name);
    step.ms = 1700;
    // Given up on the page, or refused by the driver ("MaxCalError"), the
    // calibration fails as it may: the run goes on, and the saved scenario
    // says so (expect-fail).
    step.mayFail = true;
    LiveRows rows(*this, LiveRows::Kind::Calibrate, {});
    SendState("calibrating");
    calibrating_ = true;
    const std::string plain = "calibrate play " + name;
    const StepOutcome outcome = RunStep(step, plain, &rows);
    calibrating_ = false;
    std::string error;
    folder_.Write(name, rows.Csv(), &error);
    folder_.AddLine(LineAsRun(plain, outcome));
    if (outcome.failed) return;
    if (rows.Cancelled())
        SendState("live", "calibration: " + rows.Why());
    else
        SendState("live", outcome.expected ? "calibration failed: " + outcome.message : "");
}

// A setting as a control panel changes it: written to the registry, then
// "TouchSettingsChanged"; the driver took it when it opened its key again.
void LiveSession::Setting(const Inbox::Command& command) {
    const JsonRecord& m = command.message;
    CatchUp(command.message["t"].get<double>());
    const std::string name = m["name"].get<std::string>();
    const std::string value = m["value"].is_string() ? m["value"].get<std::string>()
                                                     : std::to_string(m["value"].get<int64_t>());
    const std::string kind = m["value"].is_string() ? "string" : "dword";
    if (!RunLine("set " + name + " " + kind + " " + value)) return;
    const unsigned before = run_->SettingsReloads();
    if (!RunLine("settings-changed")) return;
    SettingLoad load = SettingLoad::Reload;
    LoadOfSetting(name, &load);
    JsonRecord applied;
    applied["name"] = name;
    applied["value"] = m["value"];
    applied["load"] = SettingLoadName(load);
    // Only a value the driver reloads is taken now; the others wait for
    // the driver's next enabling, load or calibration.
    applied["picked_up"] = load == SettingLoad::Reload && run_->SettingsReloads() > before;
    applied["enabled"] = run_->Enabled();
    applied["t_us"] = run_->Schedule();
    SendSettings(&applied);
    SendModule();
}

void LiveSession::System(const Inbox::Command& command) {
    const JsonRecord& m = command.message;
    const std::string action = m["action"].get<std::string>();
    std::string line;
    if (action == "display-off")
        line = "display-power off";
    else if (action == "display-on")
        line = "display-power on";
    else if (action == "suspend")
        line = "power off";
    else if (action == "resume")
        line = "power on";
    else if (action == "audio-join")
        line = "audio join";
    else if (action == "audio-leave")
        line = "audio leave";
    else if (action == "audio-traffic")
        line = "audio traffic " + std::to_string(m["count"].get<int64_t>());
    else if (action == "fault-clear")
        line = "fault clear";
    else if (action == "enable" || action == "re-enable" || action == "reload")
        return Reenable(command, action);
    else
        line = "fault " + m["service"].get<std::string>() + " " +
               (m.value("every", false) ? std::string("every")
                                        : std::to_string(m["count"].get<int64_t>()));
    CatchUp(command.message["t"].get<double>());
    RunLine(line);
}

// The driver enabled (again): what it reads at enabling, or at its load,
// takes effect. Enabling resets its calibration to pass-through.
void LiveSession::Reenable(const Inbox::Command& command, const std::string& action) {
    CatchUp(command.message["t"].get<double>());
    if (action == "re-enable" && run_->Enabled() && !RunLine("disable")) return;
    if (action == "reload" && !RunLine("unload")) return;
    if (run_->Enabled()) return Refuse("system", "the driver is already enabled");
    if (!RunLine("enable")) return;
    SendSettings();
    SendState("live", "the driver is enabled, its calibration reset to pass-through: calibrate");
}

void LiveSession::Save() {
    run_->EndStroke();
    AtSyncPoint();
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : folder_.Files()) {
        std::string text;
        if (name != kRecordsFile && folder_.Read(name, &text)) files.emplace_back(name, text);
    }
    files.emplace_back(kRecordsFile, run_->JsonLines());
    char stamp[32];
    const time_t now = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&now));
    const std::string top = "touchsim-session-" + std::string(stamp);
    std::string archive, error;
    if (!TarArchive(top, files, &archive, &error)) return Refuse("save", "the archive: " + error);
    JsonRecord m = Message("saved");
    m["name"] = top + ".tar";
    m["folder"] = top;
    m["bytes"] = archive.size();
    JsonRecord names = JsonRecord::array();
    for (const auto& file : files) names.push_back(file.first);
    m["files"] = names;
    m["replay"] = "tar xf " + top + ".tar && touchsim " + top + "/" + kScenarioFile;
    channel_.Send(m);
    channel_.SendBinary(std::move(archive));
}

// An opened stroke file plays as a step of its own; an opened scenario
// becomes the session's base (a new process), played at the speed asked.
void LiveSession::Open(const Inbox::Command& command) {
    const JsonRecord& m = command.message;
    const std::string play = m["play"].get<std::string>();
    const double speed = m["speed"].get<double>();
    std::vector<std::pair<std::string, std::string>> files;
    std::string text;
    for (const JsonRecord& f : m["files"]) {
        files.emplace_back(f["name"].get<std::string>(), f["text"].get<std::string>());
        if (files.back().first == play) text = files.back().second;
    }
    if (play.size() > 4 && play.compare(play.size() - 4, 4, ".csv") == 0) {
        if (!ended_.empty()) return Refuse("open", "the run has ended (" + ended_ + ")");
        CatchUp(command.message["t"].get<double>());
        const std::string name = folder_.NewName("opened", "-" + play);
        std::string error;
        if (!folder_.Write(name, text, &error)) return Refuse("open", error);
        SendState("playing", play);
        pace_.AtSpeed(speed, run_->Schedule());
        RunLine("play " + name);
        pace_.ByPage();
        if (ended_.empty()) SendState("live");
        return;
    }
    std::vector<std::string> lines = SplitLines(text);
    files.erase(
        std::remove_if(files.begin(), files.end(), [&](const auto& f) { return f.first == play; }),
        files.end());
    Restart("opened " + play, lines, files, speed);
}

// A setting of the summary's list as the set line that writes it ("" for
// a value no set line can hold).
std::string SetLine(const JsonRecord& s) {
    const JsonRecord& v = s["value"];
    const std::string name = s["name"].get<std::string>();
    if (v.is_number_unsigned() || v.is_number_integer())
        return "set " + name + " dword " + std::to_string(v.get<int64_t>());
    if (v.is_string() && !v.get<std::string>().empty() &&
        v.get<std::string>().find_first_of(" \t#") == std::string::npos)
        return "set " + name + " string " + v.get<std::string>();
    return std::string();
}

// The base again, with the settings the page changed (the latest value of
// each set line after the base) just before its first enable, so the
// driver loads them as it is enabled. `kept` names them.
std::vector<std::string> LiveSession::RestartBase(std::string* kept) const {
    std::vector<std::string> lines(folder_.Lines().begin(), folder_.Lines().begin() + baseLines_);
    std::vector<std::string> settings;
    const JsonRecord summary = run_->Summary();  // the loop's list lives in it
    for (const JsonRecord& s : summary["provenance"]["settings"]) {
        if (s["source"] != "set" || s.value("line", 0) <= static_cast<int>(baseLines_)) continue;
        const std::string line = SetLine(s);
        if (line.empty()) continue;
        settings.push_back(line);
        *kept += (kept->empty() ? "" : ", ") + s["name"].get<std::string>() + " " +
                 (s["value"].is_string() ? s["value"].get<std::string>() : s["value"].dump());
    }
    if (settings.empty()) return lines;
    settings.insert(settings.begin(), "# the settings changed on the page, kept over a restart");
    const size_t at =
        firstEnableLine_ > 0 ? static_cast<size_t>(firstEnableLine_ - 1) : lines.size();
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), settings.begin(), settings.end());
    return lines;
}

// A scenario that ends by disabling or unloading the driver (as shipped
// ones do, to end their runs) would leave the bench dead: those closing
// lines are left out here, commented in the session's scenario (their line
// numbers kept), and the page is told.
std::vector<int> LiveSession::LeaveOutClosingTeardown(Scenario& base) {
    std::vector<int> left;
    std::vector<std::string> lines = folder_.Lines();
    for (size_t i = base.steps.size(); i-- > 0;) {
        const Step& step = base.steps[i];
        if (step.verb == Verb::Expect) continue;
        if ((step.verb != Verb::Disable && step.verb != Verb::Unload) || step.expectFailure) break;
        left.insert(left.begin(), step.line);
        lines[step.line - 1] = "# " + lines[step.line - 1] +
                               "  (left out on the bench, where the driver stays enabled)";
        base.steps.erase(base.steps.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (left.empty()) return left;
    folder_.SetLines(lines);
    std::string error;
    folder_.Write(kScenarioFile, folder_.ScenarioText(), &error);
    return left;
}

std::vector<std::string> LiveSession::ModuleBase(const JsonRecord& m) const {
    const JsonRecord& p = m["panel"];
    std::vector<std::string> lines = {"# touchsim serve: the module as the page set it",
                                      "processor " + m["processor"].get<std::string>(),
                                      "codec " + m["codec"].get<std::string>(),
                                      "display " + std::to_string(m["width"].get<int>()) + " " +
                                          std::to_string(m["height"].get<int>())};
    std::string panel = "panel";
    if (p["swap"].get<bool>()) panel += " swap";
    if (p["mirror_x"].get<bool>()) panel += " mirror-x";
    if (p["mirror_y"].get<bool>()) panel += " mirror-y";
    const auto g = [](const JsonRecord& v) { return Format("%.6g", v.get<double>()); };
    panel += " offset " + g(p["offset_x"]) + " " + g(p["offset_y"]) + " scale " + g(p["scale_x"]) +
             " " + g(p["scale_y"]) + " noise " + g(p["noise"]) + " outliers " + g(p["outliers"]) +
             " settling " + std::to_string(p["settling"].get<int>());
    lines.push_back(panel);
    // The settings the session had, as set lines.
    const JsonRecord summary = run_->Summary();  // the loop's list lives in it
    for (const JsonRecord& s : summary["provenance"]["settings"]) {
        if (s["source"] == "default" || s.value("unknown", false)) continue;
        const std::string line = SetLine(s);
        if (!line.empty()) lines.push_back(line);
    }
    // Enabled, not calibrated: with a panel that settles slowly or is noisy
    // the defaults' calibration fails, and its user tunes first.
    lines.push_back("enable");
    return lines;
}

// A new process image in a new folder with this base: a session starts
// afresh, as the next page's would.
void LiveSession::Restart(const std::string& why, const std::vector<std::string>& baseLines,
                          const std::vector<std::pair<std::string, std::string>>& files,
                          double speed) {
    SessionFolder next;
    std::string error;
    bool ok = next.Create(options_.home, &error);
    for (const auto& [name, text] : files) ok = ok && next.Write(name, text, &error);
    next.SetLines(baseLines);
    ok = ok && next.Write(kScenarioFile, next.ScenarioText(), &error);
    if (!ok) return Refuse("restart", "the new session's folder: " + error);
    SessionOptions options = options_;
    options.scenario = next.Path(kScenarioFile);
    options.adopt = true;
    options.speed = speed;
    std::vector<std::string> words = {"touchsim"};
    for (const std::string& w : SessionArguments(options)) words.push_back(w);
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    SendState("restarting", why);
    channel_.Flush();
    channel_.StopReading();
    next.Keep();
    std::error_code ignored;
    std::filesystem::remove_all(folder_.Dir(), ignored);
    ::execve("/proc/self/exe", argv.data(), environ);
    JsonRecord m = Message("ended");
    m["reason"] = "failed";
    m["message"] = std::string("the session could not restart: ") + std::strerror(errno);
    channel_.Send(m);
    channel_.Flush();
    std::_Exit(kExitStepFailed);
}

}  // namespace

int RunLiveSession(const SessionOptions& options) {
    host::SetClockMode(host::ClockMode::Virtual);
    host::SetThreadName("window-manager");
    host::SetDebugEcho(false);
    Channel channel(options.fd);
    channel.Start();
    int status = kExitSuccess;
    {
        LiveSession session(options, channel);
        status = session.Run();
    }
    channel.Flush();
    return status;
}

}  // namespace touchsim::serve
