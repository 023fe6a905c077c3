// A live session as a page drives it, on the real clock: strokes, a touch
// button, a setting, a calibration held on each target; then saved, and
// the saved scenario replayed with plain touchsim gives the same records,
// byte for byte.
#include <cmath>

#include "bench_client.h"
#include "saved_session.h"

namespace bench_test {
namespace {

// The page's clock: milliseconds, as performance.now().
double PageNow() {
    static const auto origin = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - origin)
        .count();
}

// The stylus as a page moves it: events every 8 ms at the real time.
class Stylus {
public:
    explicit Stylus(PageSocket& page) : page_(page) {}

    void Down(double x, double y) { Event(x, y, true); }
    void Up() { Event(x_, y_, false); }
    // A straight move to (x, y) in `ms`.
    void Move(double x, double y, double ms) {
        const double x0 = x_, y0 = y_, start = PageNow();
        for (;;) {
            std::this_thread::sleep_for(8ms);
            const double f = std::min(1.0, (PageNow() - start) / ms);
            Event(x0 + (x - x0) * f, y0 + (y - y0) * f, true);
            if (f >= 1) break;
        }
    }
    // Still for `ms`: the page marks each frame the pointer did not move.
    void Hold(double ms) {
        const double end = PageNow() + ms;
        while (PageNow() < end) {
            std::this_thread::sleep_for(16ms);
            Event(x_, y_, true);
        }
    }
    void Tap(double x, double y, double ms) {
        Down(x, y);
        Hold(ms);
        Up();
    }

private:
    void Event(double x, double y, bool down) {
        x_ = x, y_ = y;
        const double t = PageNow();
        page_.Send(json{
            {"type", "pointer"},
            {"t", t},
            {"events",
             json::array({{{"t", t}, {"x", x}, {"y", y}, {"pressure", 0.6}, {"down", down}}})}});
    }

    PageSocket& page_;
    double x_ = 0, y_ = 0;
};

// The lines before the summary record.
std::vector<std::string> EventLines(const std::string& jsonLines) {
    std::vector<std::string> lines;
    std::istringstream in(jsonLines);
    for (std::string line; std::getline(in, line);) {
        if (line.find("\"type\":\"summary\"") != std::string::npos) break;
        lines.push_back(line);
    }
    return lines;
}

size_t CountType(const std::vector<std::string>& lines, const std::string& type) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return json::parse(line)["type"] == type;
    });
}

TEST(ServeReplay, ASavedSessionReplaysToTheSameRecords) {
    BenchServer server;
    PageSocket page;
    ASSERT_TRUE(page.Connect(server));
    page.Send(json{{"type", "hello"}, {"t", PageNow()}, {"version", 1}});
    ASSERT_TRUE(page.Until("ready")) << server.Log();
    Stylus stylus(page);

    // Two strokes, one of them a curve written quickly, and a tap on the
    // touch button below the display (vk 27).
    stylus.Down(100.5, 100.5);
    stylus.Move(300.5, 200.5, 300);
    stylus.Up();
    std::this_thread::sleep_for(150ms);
    stylus.Down(400, 300);
    for (int i = 1; i <= 12; ++i) stylus.Move(400 + 60 * std::sin(i * 0.5), 300 + 8 * i, 25);
    stylus.Up();
    std::this_thread::sleep_for(600ms);
    stylus.Tap(40.5, 500.5, 120);

    // A setting, as a control panel changes it.
    page.Send(
        json{{"type", "setting"}, {"t", PageNow()}, {"name", "SamplingInterval"}, {"value", 10}});
    const std::optional<json> settings = page.Until("settings");
    ASSERT_TRUE(settings) << server.Log();
    ASSERT_TRUE(settings->contains("applied")) << settings->dump().substr(0, 300);
    EXPECT_TRUE((*settings)["applied"]["picked_up"].get<bool>());

    // The calibration screen: each target held until the ring is full.
    page.Send(json{{"type", "calibrate"}, {"t", PageNow()}});
    for (int n = 0; n < 5; ++n) {
        std::optional<json> target = page.Until("target");
        ASSERT_TRUE(target) << "point " << n;
        ASSERT_EQ("show", (*target)["state"]);
        std::this_thread::sleep_for(200ms);  // the user finds the target
        stylus.Down((*target)["x"].get<double>() + 0.3, (*target)["y"].get<double>() - 0.2);
        stylus.Hold(1700);
        stylus.Up();
        target = page.Until("target");
        ASSERT_TRUE(target);
        EXPECT_EQ("captured", (*target)["state"]) << "point " << n;
    }
    std::optional<json> step = page.Until("step");
    while (step && (*step)["state"] == "running") step = page.Until("step");
    ASSERT_TRUE(step);
    EXPECT_EQ("done", (*step)["state"]) << step->dump();
    stylus.Down(320, 240);
    stylus.Move(360, 260, 200);
    stylus.Up();
    std::this_thread::sleep_for(600ms);

    page.Send(json{{"type", "save"}, {"t", PageNow()}});
    ASSERT_TRUE(page.Until("saved"));
    ASSERT_TRUE(page.Until("<binary>"));
    std::string top;
    const auto files = FilesOfArchive(page.Binary(), &top);
    ASSERT_EQ(1u, files.count("session.scn"));
    ASSERT_EQ(1u, files.count("session.jsonl"));
    const std::string& scenario = files.at("session.scn");
    EXPECT_NE(std::string::npos, scenario.find("calibrate play calibration-001.csv")) << scenario;
    // The two strokes close together are one step; the tap came later.
    EXPECT_NE(std::string::npos, scenario.find("play stroke-003.csv")) << scenario;
    EXPECT_NE(std::string::npos, scenario.find("set SamplingInterval dword 10")) << scenario;

    // The saved folder, replayed by plain touchsim.
    touchsim_test::ScratchFolder folder;
    for (const auto& [name, text] : files) touchsim_test::WriteFile(folder / name, text);
    if (const char* keep = std::getenv("SERVE_TEST_KEEP"))
        for (const auto& [name, text] : files)
            touchsim_test::WriteFile(std::string(keep) + "/" + name, text);
    const touchsim_test::Outcome replay = touchsim_test::RunTouchsim(
        {folder / "session.scn", "--json", folder / "replay.jsonl", "--quiet"}, folder, "replay");
    EXPECT_EQ(0, replay.exitCode) << replay.err;
    const std::vector<std::string> live = EventLines(files.at("session.jsonl"));
    const std::vector<std::string> replayed =
        EventLines(touchsim_test::ReadFile(folder / "replay.jsonl"));
    EXPECT_GT(CountType(live, "sample"), 60u);
    EXPECT_EQ(2u, CountType(live, "calibration")) << "the base's and the page's";
    ASSERT_GE(replayed.size(), live.size());
    for (size_t i = 0; i < live.size(); ++i) ASSERT_EQ(live[i], replayed[i]) << "record " << i;
    // What the replay has beyond is the end of the run: the driver disabled
    // and unloaded after the last step, as the live session will when its page goes.
    const uint64_t end = json::parse(live.back())["t_us"].get<uint64_t>();
    for (size_t i = live.size(); i < replayed.size(); ++i)
        EXPECT_LE(end, json::parse(replayed[i])["t_us"].get<uint64_t>()) << replayed[i];
    // The key of the touch button came, down and up.
    EXPECT_EQ(2u, CountType(live, "key"));
}

}  // namespace
}  // namespace bench_test
