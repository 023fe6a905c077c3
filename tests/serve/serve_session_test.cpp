// A session's other actions as a page asks for them: an opened stroke file
// and scenario, a module changed, the system's actions, a step that fails
// and ends the run (which can still be saved).
#include "bench_client.h"
#include "saved_session.h"

namespace bench_test {
namespace {

void OpenSession(PageSocket& page, const BenchServer& server) {
    ASSERT_TRUE(page.Connect(server)) << server.Log();
    page.Send(json{{"type", "hello"}, {"t", 1.0}, {"version", 1}});
    ASSERT_TRUE(page.Until("ready")) << server.Log();
}

// The steps a session ran, as their lines, until `last` is done.
std::vector<std::string> StepsUntil(PageSocket& page, const std::string& last) {
    std::vector<std::string> steps;
    for (;;) {
        const std::optional<json> step = page.Until("step");
        if (!step) return steps;
        if ((*step)["state"] == "running") continue;
        steps.push_back((*step)["text"].get<std::string>() + ": " +
                        (*step)["state"].get<std::string>());
        if ((*step)["text"] == last) return steps;
    }
}

const char kStrokes[] =
    "time_ms,x,y,pen\n0,100,100,down\n40,140,120,down\n80,180,140,down\n"
    "120,220,160,down\n160,,,up\n";

TEST(ServeSession, AnOpenedStrokeFilePlaysAsAStepOfItsOwn) {
    BenchServer server;
    PageSocket page;
    OpenSession(page, server);
    page.Send(json{{"type", "open"},
                   {"t", 2.0},
                   {"files", {{{"name", "line.csv"}, {"text", kStrokes}}}},
                   {"play", "line.csv"},
                   {"speed", 0}});
    const std::vector<std::string> steps = StepsUntil(page, "play opened-001-line.csv");
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ("play opened-001-line.csv: done", steps.back());
    size_t samples = 0, played = 0;
    for (const json& m : page.Seen())
        if (m["type"] == "records")
            for (const json& r : m["records"]) {
                samples += r["type"] == "sample";
                played += r["type"] == "stroke" && r["command"] == "play";
            }
    EXPECT_GT(samples, 4u);
    // The stroke's record comes with its step, not with the next one.
    EXPECT_EQ(1u, played);
}

TEST(ServeSession, AnOpenedScenarioBecomesTheSessionsBase) {
    BenchServer server;
    PageSocket page;
    OpenSession(page, server);
    const std::string scenario =
        "processor pxa320\ncodec wm9713\ndisplay 320 240\nregistry its.reg\n"
        "enable\ncalibrate\nplay line.csv\n";
    const std::string reg =
        "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\n"
        "\"SamplingInterval\"=dword:0000000f\n";
    page.Send(json{{"type", "open"},
                   {"t", 2.0},
                   {"files",
                    {{{"name", "mine.scn"}, {"text", scenario}},
                     {{"name", "its.reg"}, {"text", reg}},
                     {{"name", "line.csv"}, {"text", kStrokes}}}},
                   {"play", "mine.scn"},
                   {"speed", 0}});
    const std::optional<json> start = page.Until("start");
    ASSERT_TRUE(start) << server.Log();
    EXPECT_EQ("processor pxa320", (*start)["scenario"]["lines"][0]);
    const std::optional<json> module = page.Until("module");
    ASSERT_TRUE(module);
    EXPECT_EQ(320, (*module)["width"]);
    ASSERT_TRUE(page.Until("ready"));
    page.Send(json{{"type", "save"}, {"t", 3.0}});
    ASSERT_TRUE(page.Until("<binary>"));
    const auto files = FilesOfArchive(page.Binary());
    EXPECT_EQ(1u, files.count("its.reg"));
    EXPECT_EQ(1u, files.count("line.csv"));
    EXPECT_EQ(scenario, files.at("session.scn"));
}

// (Not calibrated: a panel that settles slowly fails the default settings'
// calibration, and the page's user tunes before calibrating.)
// The server's scenario: its files, wherever they are, under plain names in
// the session's folder, its lines naming them so; saved, it replays alone.
TEST(ServeSession, TheServersScenarioIsEachSessionsBase) {
    touchsim_test::ScratchFolder folder;
    std::filesystem::create_directories(folder / "inputs");
    touchsim_test::WriteFile(folder / "inputs/its.reg",
                             "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\TOUCH]\n"
                             "\"SamplingInterval\"=dword:0000000f\n");
    touchsim_test::WriteFile(folder / "inputs/line.csv", kStrokes);
    touchsim_test::WriteFile(folder / "base.scn",
                             "display 320 240  # small\nregistry inputs/its.reg\nenable\n"
                             "calibrate\nplay " + folder / "inputs/line.csv" + "\n");
    BenchServer server({folder / "base.scn"});
    PageSocket page;
    OpenSession(page, server);
    page.Send(json{{"type", "save"}, {"t", 2.0}});
    ASSERT_TRUE(page.Until("<binary>"));
    const auto files = FilesOfArchive(page.Binary());
    EXPECT_EQ("display 320 240  # small\nregistry its.reg\nenable\ncalibrate\nplay line.csv\n",
              files.at("session.scn"));
    ASSERT_EQ(1u, files.count("its.reg"));
    ASSERT_EQ(1u, files.count("line.csv"));
    touchsim_test::ScratchFolder saved;
    for (const auto& [name, text] : files) touchsim_test::WriteFile(saved / name, text);
    const touchsim_test::Outcome replay = touchsim_test::RunTouchsim(
        {saved / "session.scn", "--json", saved / "replay.jsonl", "--quiet"}, saved, "replay");
    ASSERT_EQ(0, replay.exitCode) << replay.err;
    const std::string live = files.at("session.jsonl");
    const std::string replayed = touchsim_test::ReadFile(saved / "replay.jsonl");
    const std::string upTo = live.substr(0, live.find("{\"type\":\"summary\""));
    EXPECT_EQ(upTo, replayed.substr(0, upTo.size()));
}

TEST(ServeSession, AModuleChangedRestartsTheSessionWithItsSettings) {
    BenchServer server;
    PageSocket page;
    OpenSession(page, server);
    page.Send(json{{"type", "setting"}, {"t", 2.0}, {"name", "Samples"}, {"value", 6}});
    ASSERT_TRUE(page.Until("settings"));
    page.Send(json{{"type", "module"},
                   {"t", 3.0},
                   {"processor", "pxa310"},
                   {"codec", "ucb1400"},
                   {"width", 480},
                   {"height", 272},
                   {"panel",
                    {{"swap", true},
                     {"mirror_x", false},
                     {"mirror_y", true},
                     {"offset_x", 0.05},
                     {"offset_y", 0.07},
                     {"scale_x", 0.9},
                     {"scale_y", 0.85},
                     {"noise", 0.001},
                     {"outliers", 0},
                     {"settling", 2}}}});
    const std::optional<json> start = page.Until("start");
    ASSERT_TRUE(start) << server.Log();
    const json& lines = (*start)["scenario"]["lines"];
    EXPECT_EQ("processor pxa310", lines[1]);
    EXPECT_EQ(
        "panel swap mirror-y offset 0.05 0.07 scale 0.9 0.85 noise 0.001 outliers 0 settling 2",
        lines[4]);
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "set Samples dword 6"));
    EXPECT_EQ("enable", lines.back());
    const std::optional<json> ready = page.Until("ready");
    ASSERT_TRUE(ready);
    EXPECT_TRUE((*ready)["ended"].is_null()) << ready->dump();
}

TEST(ServeSession, SystemActionsAreTheScenariosOwnSteps) {
    BenchServer server;
    PageSocket page;
    OpenSession(page, server);
    const json actions[] = {
        {{"action", "display-off"}},
        {{"action", "display-on"}},
        {{"action", "audio-join"}},
        {{"action", "audio-traffic"}, {"count", 20}},
        {{"action", "suspend"}},
        {{"action", "resume"}},
        {{"action", "fault"}, {"service", "KernelIoControl"}, {"count", 3}},
        {{"action", "fault-clear"}},
        {{"action", "audio-leave"}},
    };
    double t = 2;
    for (json a : actions) {
        a["type"] = "system";
        a["t"] = t += 5;
        page.Send(a);
    }
    page.Send(json{{"type", "panel-shift"}, {"t", t + 5}, {"dx", 3}, {"dy", -2}});
    std::vector<std::string> done = StepsUntil(page, "panel-shift 3 -2");
    done.erase(std::remove_if(done.begin(), done.end(),
                              [](const std::string& s) { return s.rfind("wait ", 0) == 0; }),
               done.end());
    const std::vector<std::string> expected = {
        "display-power off: done",       "display-power on: done", "audio join: done",
        "audio traffic 20: done",        "power off: done",        "power on: done",
        "fault KernelIoControl 3: done", "fault clear: done",      "audio leave: done",
        "panel-shift 3 -2: done"};
    EXPECT_EQ(expected, done);
}

TEST(ServeSession, AFailedStepEndsTheRunWhichCanStillBeSaved) {
    BenchServer server;
    PageSocket page;
    OpenSession(page, server);
    // The calibration screen's thread cannot be made: the calibration fails.
    page.Send(json{{"type", "system"},
                   {"t", 2.0},
                   {"action", "fault"},
                   {"service", "CreateThread"},
                   {"every", true}});
    page.Send(json{{"type", "calibrate"}, {"t", 3.0}});
    const std::optional<json> state = page.Until("state");
    ASSERT_TRUE(state);
    std::optional<json> ended = state;
    while (ended && (*ended)["state"] != "ended") ended = page.Until("state");
    ASSERT_TRUE(ended);
    EXPECT_NE(std::string::npos, (*ended)["message"].get<std::string>().find(
                                     "the calibration screen's thread could not be created"))
        << (*ended)["message"];
    // Nothing more runs; the run so far is saved as it is.
    page.Send(json{{"type", "calibrate"}, {"t", 4.0}});
    const std::optional<json> refused = page.Until("error");
    ASSERT_TRUE(refused);
    EXPECT_NE(std::string::npos,
              (*refused)["message"].get<std::string>().find("the run has ended"));
    page.Send(json{{"type", "save"}, {"t", 5.0}});
    ASSERT_TRUE(page.Until("<binary>"));
    const auto files = FilesOfArchive(page.Binary());
    ASSERT_EQ(1u, files.count("session.jsonl"));
    EXPECT_NE(std::string::npos, files.at("session.scn").find("fault CreateThread every\n"));
    EXPECT_NE(std::string::npos, files.at("session.jsonl").find("\"exit_code\":1"));
}

}  // namespace
}  // namespace bench_test
