// A session's other actions as a page asks for them: an opened stroke file
// and scenario, a module changed, the system's actions, a step that fails
// and ends the run (which can still be saved).
#include "bench_client.h"
#include "saved_session.h"

namespace bench_test {
namespace {

// The "t" values in these tests are made-up page times, small numbers that rise from message to
// message. Until("ready") reads past whatever comes before that message, so a test that needs the
// first "ready" itself must look for it in Seen().
void OpenSession(PageSocket& page, const BenchServer& server) {
    ASSERT_TRUE(page.Connect(server)) << server.Log();
    page.Send(json{{"type", "hello"}, {"t", 1.0}, {"version", 1}});
    ASSERT_TRUE(page.Until("ready")) << server.Log();
}

// The steps a session ran, as their lines, until `last` is done.
std::vector<std::string> StepsUntil(PageSocket& page, const std::string& last) {
    // Each entry has the form "text: state", for example "fault clear: done", so that a test can
    // compare both in one string. If no further step comes, the steps gathered so far are
    // returned, and the caller must check that the one it waited for is among them.
    std::vector<std::string> steps;
    for (;;) {
        const std::optional<json> step = page.Until("step");
        if (!step) return steps;
        // A step is reported as running before its result, and skipping that report leaves one
        // entry for each finished step.
        if ((*step)["state"] == "running") continue;
        steps.push_back((*step)["text"].get<std::string>() + ": " +
                        (*step)["state"].get<std::string>());
        // The text alone is compared, so a last step that failed ends the wait as well, and its
        // state is left for the caller to judge.
        if ((*step)["text"] == last) return steps;
    }
}

// The session saved now, in its archive's files.
std::map<std::string, std::string> Saved(PageSocket& page, double t) {
    page.Send(json{{"type", "save"}, {"t", t}});
    // "<binary>" stands for the archive's frame, which is no JSON message; Binary() is read after
    // it has come. Without an archive the map is empty, which callers notice by the missing
    // session.scn.
    if (!page.Until("<binary>")) return {};
    return FilesOfArchive(page.Binary());
}

// Plain touchsim replays the saved scenario to the records the session made.
void ExpectReplaysAsItRan(const std::map<std::string, std::string>& files, int exitCode = 0) {
    // The count is checked first because at() below throws for a missing name.
    ASSERT_EQ(1u, files.count("session.scn"));
    touchsim_test::ScratchFolder saved;
    for (const auto& [name, text] : files) touchsim_test::WriteFile(saved / name, text);
    // The replay runs in a folder holding nothing but the archive's files, so a scenario that
    // still named a file elsewhere by a relative path would fail here.
    const touchsim_test::Outcome replay = touchsim_test::RunTouchsim(
        {saved / "session.scn", "--json", saved / "replay.jsonl", "--quiet"}, saved, "replay");
    ASSERT_EQ(exitCode, replay.exitCode) << replay.err << files.at("session.scn");
    const std::string live = files.at("session.jsonl");
    const std::string replayed = touchsim_test::ReadFile(saved / "replay.jsonl");
    // The live records are cut where their summary begins; with no summary, find gives npos and
    // the whole text is kept. The replay is then compared over that length alone, since it may go
    // on with records of its own end. A replay that is too short gives a shorter substr and so
    // fails the comparison.
    const std::string upTo = live.substr(0, live.find("{\"type\":\"summary\""));
    EXPECT_EQ(upTo, replayed.substr(0, upTo.size()));
}

// One stroke of four points 40 ms apart, each 40 px to the right of and 20 px below the one
// before, lifted at 160 ms. The row for the lift leaves x and y empty.
const char kStrokes[] =
    "time_ms,x,y,pen\n0,100,100,down\n40,140,120,down\n80,180,140,down\n"
    "120,220,160,down\n160,,,up\n";

// The page opens kStrokes as line.csv at `t`: it plays as a step of its own.
void PlayOpenedLine(PageSocket& page, double t) {
    // The file's text travels inside the message, and "play" names which of the sent files to run.
    // The step is then listed under the session's own name for it, with the number 001, so this
    // helper fits the first file opened in a session.
    page.Send(json{{"type", "open"},
                   {"t", t},
                   {"files", {{{"name", "line.csv"}, {"text", kStrokes}}}},
                   {"play", "line.csv"},
                   {"speed", 0}});
    const std::vector<std::string> steps = StepsUntil(page, "play opened-001-line.csv");
    // StepsUntil can also return because no more steps came, so the list is checked for being
    // empty before back() is used, and the last entry must be this step with the state done.
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ("play opened-001-line.csv: done", steps.back());
}

TEST(ServeSession, AnOpenedStrokeFilePlaysAsAStepOfItsOwn) {
    BenchServer server;
    PageSocket page;
    OpenSession(page, server);
    // An ASSERT inside a helper returns from the helper alone. The wrapper makes a failure there
    // end the test too, before the checks below look at records that never came.
    ASSERT_NO_FATAL_FAILURE(PlayOpenedLine(page, 2.0));
    size_t samples = 0, played = 0;
    // Records arrive in batches while the steps run, and StepsUntil passes over them while it
    // looks for steps. Seen() still has them, so they are counted afterwards.
    for (const json& m : page.Seen())
        if (m["type"] == "records")
            for (const json& r : m["records"]) {
                // Each comparison adds 0 or 1. In the next line the type is tested before
                // "command" is read, because a const json must not be indexed by a key it lacks,
                // and other records need not have that one.
                samples += r["type"] == "sample";
                played += r["type"] == "stroke" && r["command"] == "play";
            }
    // The file has four points with the pen down, so more than four samples shows that the driver
    // sampled along the stroke and not merely once for each row.
    EXPECT_GT(samples, 4u);
    // The stroke's record comes with its step, not with the next one.
    EXPECT_EQ(1u, played);
}

// The last stroke's figures are listed by the table the page got with
// "ready", made as that stroke's summary alone: the same errors as its record.
TEST(ServeSession, TheLastStrokesFiguresComeByTheFigureTable) {
    BenchServer server;
    PageSocket page;
    OpenSession(page, server);
    ASSERT_NO_FATAL_FAILURE(PlayOpenedLine(page, 2.0));
    ASSERT_TRUE(page.Until("figures"));
    // These point into the messages that Seen() holds, so nothing more is received while they are
    // in use. Each match overwrites the one before, which leaves the latest table, figures and
    // played stroke.
    const json *table = nullptr, *figures = nullptr, *stroke = nullptr;
    for (const json& m : page.Seen()) {
        if (m["type"] == "ready") table = &m["figure_table"];
        if (m["type"] == "figures") figures = &m;
        if (m["type"] == "records")
            for (const json& r : m["records"])
                if (r["type"] == "stroke" && r["command"] == "play") stroke = &r;
    }
    ASSERT_TRUE(table && figures && stroke);
    const json& last = (*figures)["stroke"];
    ASSERT_TRUE(last.is_object()) << figures->dump();
    // The index ties the figures to the record they are compared with; without it, equal numbers
    // could belong to another stroke.
    EXPECT_EQ((*stroke)["stroke"], last["index"]);
    // The figures come as a bare list without names: value i belongs to row i of the table. Both
    // must therefore have the same length before they are paired.
    ASSERT_EQ(table->size(), last["values"].size());
    std::map<std::string, json> values;
    for (size_t i = 0; i < table->size(); ++i)
        values[(*table)[i]["key"].get<std::string>()] = last["values"][i];
    EXPECT_TRUE(values.at("strokes").is_null()) << "a stroke has no strokes' count";
    // The record nests its figures and the table joins the same path with a dot, so
    // ["error_px"]["mean"] is compared with "error_px.mean". A key missing from the table makes
    // at() throw, which fails the test.
    EXPECT_EQ((*stroke)["error_px"]["mean"], values.at("error_px.mean"));
    EXPECT_EQ((*stroke)["error_px"]["max"], values.at("error_px.max"));
    EXPECT_EQ((*stroke)["samples_per_second"], values.at("samples_per_second"));
    EXPECT_TRUE(last["faults"].empty());
}

TEST(ServeSession, AnOpenedScenarioBecomesTheSessionsBase) {
    BenchServer server;
    PageSocket page;
    OpenSession(page, server);
    // The scenario names its.reg and line.csv just as they are named in the message below, since
    // the session has to find them among the files sent with it.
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
    // OpenSession has already read the first "ready". Opening a scenario starts the session anew,
    // and the waits follow the order of its messages: "start", then "module" with the new display,
    // then a second "ready".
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
    // Nothing was done on the page after the opening, so the saved scenario must be the opened
    // text unchanged, with no lines added.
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
    // The two inputs are named in different ways, the registry file relative to the scenario and
    // the stroke file by its full path, so that both have to be brought down to plain names. The /
    // binds more tightly than the +, so the path is joined before the text around it.
    touchsim_test::WriteFile(folder / "base.scn",
                             "display 320 240  # small\nregistry inputs/its.reg\nenable\n"
                             "calibrate\nplay " + folder / "inputs/line.csv" + "\n");
    BenchServer server({folder / "base.scn"});
    PageSocket page;
    OpenSession(page, server);
    page.Send(json{{"type", "save"}, {"t", 2.0}});
    ASSERT_TRUE(page.Until("<binary>"));
    const auto files = FilesOfArchive(page.Binary());
    // Just the file names differ from base.scn: the comment after the display line and the order
    // of the lines are kept.
    EXPECT_EQ("display 320 240  # small\nregistry its.reg\nenable\ncalibrate\nplay line.csv\n",
              files.at("session.scn"));
    ASSERT_EQ(1u, files.count("its.reg"));
    ASSERT_EQ(1u, files.count("line.csv"));
    ExpectReplaysAsItRan(files);
}

TEST(ServeSession, AModuleChangedRestartsTheSessionWithItsSettings) {
    BenchServer server;
    PageSocket page;
    OpenSession(page, server);
    page.Send(json{{"type", "setting"}, {"t", 2.0}, {"name", "Samples"}, {"value", 6}});
    // Waiting for the answer makes sure the setting has been taken up before the module change
    // restarts the session.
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
    // A flag that is true becomes a word and one that is false leaves nothing, so mirror_x is
    // absent from the line. Numbers are written even when they are zero, as "outliers 0" shows.
    EXPECT_EQ(
        "panel swap mirror-y offset 0.05 0.07 scale 0.9 0.85 noise 0.001 outliers 0 settling 2",
        lines[4]);
    EXPECT_NE(lines.end(), std::find(lines.begin(), lines.end(), "set Samples dword 6"))
        << lines.dump();
    // With enable as the last line, the new base neither calibrates nor plays anything; that is
    // left to the page.
    EXPECT_EQ("enable", lines.back());
    const std::optional<json> ready = page.Until("ready");
    ASSERT_TRUE(ready);
    // "ended" is null while the run goes on, so the driver came up on the new module without
    // ending it.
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
    // The actions are copied, as the array is const and each message needs its own type and time.
    // The times rise by 5 from 7 to 47, and the panel shift follows at 52.
    for (json a : actions) {
        a["type"] = "system";
        a["t"] = t += 5;
        page.Send(a);
    }
    page.Send(json{{"type", "panel-shift"}, {"t", t + 5}, {"dx", 3}, {"dy", -2}});
    // The messages are sent without waiting for answers, so the session has to run them in the
    // order they came. The panel shift is the last one sent, and its step closes the list.
    std::vector<std::string> done = StepsUntil(page, "panel-shift 3 -2");
    // The session also records the time between actions as wait steps. They are removed here,
    // which leaves the actions themselves to be compared.
    done.erase(std::remove_if(done.begin(), done.end(),
                              [](const std::string& s) { return s.rfind("wait ", 0) == 0; }),
               done.end());
    // The page's names are not always the scenario's: suspend and resume become "power off" and
    // "power on", while the display has its own "display-power" lines.
    const std::vector<std::string> expected = {
        "display-power off: done",       "display-power on: done", "audio join: done",
        "audio traffic 20: done",        "power off: done",        "power on: done",
        "fault KernelIoControl 3: done", "fault clear: done",      "audio leave: done",
        "panel-shift 3 -2: done"};
    EXPECT_EQ(expected, done);
}

// A step of the page that fails is a result to show, not the end: the
// session goes on, and its saved scenario expects the failure.
TEST(ServeSession, AFailedStepIsShownAndTheSessionGoesOn) {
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
    std::optional<json> step;
    // Steps before the calibration, such as the fault's own, are passed over. The match may be its
    // running report, so the second loop reads on to the result. Both loops test the optional
    // before using it and stop if no step comes.
    while ((step = page.Until("step")) && (*step)["text"] != "calibrate play calibration-001.csv")
        ;
    while (step && (*step)["state"] == "running") step = page.Until("step");
    ASSERT_TRUE(step);
    EXPECT_EQ("failed", (*step)["state"]);
    EXPECT_FALSE((*step)["ends_run"].get<bool>());
    EXPECT_NE(std::string::npos, (*step)["message"].get<std::string>().find(
                                     "the calibration screen's thread could not be created"))
        << step->dump();
    // Set with "every", the fault has no count to run out, so it is cleared before the session is
    // asked to go on with a stroke.
    page.Send(json{{"type", "system"}, {"t", 4.0}, {"action", "fault-clear"}});
    ASSERT_NO_FATAL_FAILURE(PlayOpenedLine(page, 5.0));
    const auto files = Saved(page, 6.0);
    ASSERT_EQ(1u, files.count("session.scn"));
    // The fault must be in the saved scenario as well: without it the replayed calibration could
    // succeed, and the line that expects a failure would be wrong.
    EXPECT_NE(std::string::npos, files.at("session.scn").find("fault CreateThread every\n"));
    EXPECT_NE(std::string::npos,
              files.at("session.scn").find("expect-fail calibrate play calibration-001.csv\n"));
    // The expected exit code stays 0 although a step failed, because the scenario says that it
    // should.
    ExpectReplaysAsItRan(files);
}

// A restart keeps the settings changed on the page, where the driver loads
// them as the base enables it.
TEST(ServeSession, ARestartKeepsTheSettingsChangedOnThePage) {
    BenchServer server;
    PageSocket page;
    OpenSession(page, server);
    page.Send(json{{"type", "setting"}, {"t", 2.0}, {"name", "Samples"}, {"value", 6}});
    ASSERT_TRUE(page.Until("settings"));
    page.Send(json{{"type", "restart"}, {"t", 3.0}});
    // The page is told of the restart, with the settings it carries over, before the new "start"
    // arrives.
    const std::optional<json> restarting = page.Until("state");
    ASSERT_TRUE(restarting);
    EXPECT_NE(std::string::npos, (*restarting)["message"].get<std::string>().find("Samples 6"))
        << restarting->dump();
    const std::optional<json> start = page.Until("start");
    ASSERT_TRUE(start) << server.Log();
    const json& lines = (*start)["scenario"]["lines"];
    const auto set = std::find(lines.begin(), lines.end(), "set Samples dword 6");
    ASSERT_NE(lines.end(), set) << lines.dump();
    // Both positions are counted from the first line. The set line has to stand before enable, or
    // the driver would come up with the old value.
    EXPECT_LT(set - lines.begin(), std::find(lines.begin(), lines.end(), "enable") - lines.begin());
    // The first "settings" was read before the restart, so this one comes from the new run. Its
    // "driver" field must show the 6 as well, which proves more than the line in the scenario
    // does.
    const std::optional<json> settings = page.Until("settings");
    ASSERT_TRUE(settings);
    for (const json& s : (*settings)["settings"])
        if (s["name"] == "Samples") {
            EXPECT_EQ(6, s["driver"]) << s.dump();
        }
}

// The server's scenario ends as shipped ones do, by disabling the driver:
// on the bench that closing line is left out, and the driver stays enabled.
TEST(ServeSession, AScenariosClosingDisableIsLeftOut) {
    touchsim_test::ScratchFolder folder;
    touchsim_test::WriteFile(folder / "base.scn",
                             "display 320 240\nenable\ncalibrate\ndisable\nunload\n");
    BenchServer server({folder / "base.scn"});
    PageSocket page;
    OpenSession(page, server);
    // OpenSession has already taken "ready" from the stream, so it is searched for among the
    // messages seen.
    const json* ready = nullptr;
    for (const json& m : page.Seen())
        if (m["type"] == "ready") ready = &m;
    ASSERT_TRUE(ready);
    EXPECT_TRUE((*ready)["enabled"].get<bool>());
    EXPECT_EQ(json::array({4, 5}), (*ready)["left_out"]);
    ASSERT_NO_FATAL_FAILURE(PlayOpenedLine(page, 2.0));
    const auto files = Saved(page, 3.0);
    // The line stays in the saved scenario as a comment. A replay therefore does not disable the
    // driver before the stroke that was played after the base.
    EXPECT_NE(std::string::npos, files.at("session.scn").find("# disable  (left out on the bench"))
        << files.at("session.scn");
    ExpectReplaysAsItRan(files);
}

// A calibration given up before the stylus touched is saved as it ran (its
// rows only the first target's showing), and replays so.
TEST(ServeSession, ACalibrationCancelledBeforeATouchReplays) {
    BenchServer server;
    PageSocket page;
    OpenSession(page, server);
    page.Send(json{{"type", "calibrate"}, {"t", 2.0}});
    // The target shows that the calibration is under way, so the cancel has something to give up.
    ASSERT_TRUE(page.Until("target"));
    page.Send(json{{"type", "calibrate-cancel"}, {"t", 3.0}});
    std::optional<json> step;
    while ((step = page.Until("step")) && (*step)["state"] == "running") {
    }
    ASSERT_TRUE(step);
    EXPECT_EQ("failed", (*step)["state"]) << step->dump();
    EXPECT_FALSE((*step)["ends_run"].get<bool>()) << "given up, the calibration ends nothing";
    const auto files = Saved(page, 4.0);
    // Giving up counts as a failure, so the step is saved with expect-fail and the replay can
    // still exit with 0.
    EXPECT_NE(std::string::npos,
              files.at("session.scn").find("expect-fail calibrate play calibration-001.csv\n"))
        << files.at("session.scn");
    ExpectReplaysAsItRan(files);
}

}  // namespace
}  // namespace bench_test
