// The live bench's server as a page, another local user and a foreign web
// page meet it: the token and the Origin check, the table of bad messages,
// the rate bound, the session limit, a session that dies and a page that
// goes mid-stroke, and the end on SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench_client.h"
#include "saved_session.h"

namespace bench_test {
namespace {

// A page's session, ready to be drawn on.
void OpenSession(PageSocket& page, const BenchServer& server) {
    // The order is the protocol's: the server greets first, the page answers with its version, and
    // "ready" follows. An ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(page.Connect(server)) << server.Log();
    ASSERT_TRUE(page.Until("welcome")) << server.Log();
    page.Send(json{{"type", "hello"}, {"t", 1.0}, {"version", 1}});
    ASSERT_TRUE(page.Until("ready")) << server.Log();
}

TEST(ServeAccess, EveryRequestNeedsTheToken) {
    // Declared before the socket, so destroyed after it: the server's destructor then stops the
    // process and checks that no session folder is left.
    BenchServer server;
    EXPECT_EQ(200, Get(server, "/" + server.Token() + "/").status);
    // Without the closing slash the right token gets a redirect, and with an unknown name a 404.
    // Both differ from the 403 below, so the token is judged before the path.
    EXPECT_EQ(301, Get(server, "/" + server.Token()).status);
    EXPECT_EQ(404, Get(server, "/" + server.Token() + "/nothing.js").status);
    // As long as the real token, so a comparison of lengths alone would not refuse it. The last
    // target below tries the opposite, the real token short of its first character.
    const std::string wrong(server.Token().size(), 'a');
    const std::vector<std::string> refused = {"/", "/index.html", "/" + wrong + "/",
                                              "/" + wrong + "/bench.css",
                                              "/" + server.Token().substr(1) + "/"};
    for (const std::string& target : refused) EXPECT_EQ(403, Get(server, target).status) << target;
    int status = 0;
    PageSocket socket;
    // The upgrade is held to the same rule as a GET: it is refused with an HTTP status before any
    // WebSocket exists.
    EXPECT_FALSE(socket.Connect(server, "/" + wrong + "/ws", std::nullopt, "", &status));
    EXPECT_EQ(403, status);
    const std::string log = server.Log();
    EXPECT_NE(std::string::npos, log.find("403, no token")) << log;
    EXPECT_NE(std::string::npos, log.find("403, wrong token")) << log;
    // The refused targets include most of the real token, but the whole of it must not stand in
    // the log, which these tests print on failure.
    EXPECT_EQ(std::string::npos, log.find(server.Token())) << "the log shows the token: " << log;
}

TEST(ServeAccess, OnlyThisServersPageOpensTheSocket) {
    BenchServer server;
    // In a case, an empty origin makes Connect send no Origin header at all, and an empty host
    // sends the server's own. The last case has the right Origin and a foreign Host, so only the
    // check of Host can refuse it. Its logged text has no closing quote because the port follows
    // the name.
    struct Case {
        const char* what;
        std::optional<std::string> origin;
        std::string host;
        const char* logged;
    } cases[] = {
        {"a foreign web page", std::string("http://evil.example"), "",
         "Origin 'http://evil.example'"},
        {"another port of this host", "http://" + server.Host() + ":1", "",
         "is not this server's page"},
        {"no Origin", std::string(), "", "without Origin"},
        {"a rebound name", server.Origin(), "evil.example:" + server.Port(), "Host 'evil.example"},
    };
    for (const Case& c : cases) {
        // A new socket for each case, since a refused upgrade leaves nothing to go on with.
        PageSocket socket;
        int status = 0;
        EXPECT_FALSE(socket.Connect(server, "", c.origin, c.host, &status)) << c.what;
        EXPECT_EQ(403, status) << c.what;
        EXPECT_NE(std::string::npos, server.Log().find(c.logged)) << c.what << ": " << server.Log();
    }
    // The counterpart to the cases: with the server's own Origin and Host the same call goes
    // through, so the refusals above come from the changed headers.
    PageSocket page;
    int status = 0;
    EXPECT_TRUE(page.Connect(server, "", std::nullopt, "", &status));
    EXPECT_EQ(101, status);
    EXPECT_TRUE(page.Until("welcome"));
}

TEST(ServeMessages, BadMessagesAreAnsweredAndChangeNothing) {
    BenchServer server;
    PageSocket page;
    OpenSession(page, server);
    // 70000 characters take the save message in the last case past its limit of 65536 while
    // staying far below the limit of 8388608 for messages of any kind.
    const std::string pad(70000, 'x');
    // Each case is one message, the request its error must name, and a part of what the error must
    // say. An empty events list, for example, must be answered with request "pointer" and a text
    // that holds "a list of 0 (1 to 256 allowed)".
    struct Case {
        std::string text;
        const char* request;  // "" for a message with no known type
        const char* says;
    } cases[] = {
        {"not json", "", "not JSON"},
        {"[1,2]", "", "not a JSON object but a list"},
        {R"({"t":1})", "", "type: missing"},
        {R"({"type":7,"t":1})", "", "type: not a string"},
        {R"({"type":"zap","t":1})", "", "type: 'zap' is not a message of the bench"},
        {R"({"type":"pointer","t":1})", "pointer", "events: missing"},
        {R"({"type":"pointer","t":1,"events":[]})", "pointer",
         "events: a list of 0 (1 to 256 allowed)"},
        {R"({"type":"pointer","t":1,"events":[{"t":1,"x":40000,"y":1,"pressure":0.5,"down":true}]})",
         "pointer", "events[0].x: 40000 is out of range (-32768 to 32767)"},
        {R"({"type":"pointer","t":1,"events":[{"t":1,"x":1,"y":1,"pressure":1.5,"down":true}]})",
         "pointer", "events[0].pressure: 1.5 is out of range (0 to 1)"},
        {R"({"type":"pointer","t":1,"events":[{"t":1,"x":1,"y":1,"pressure":0.5,"down":"yes"}]})",
         "pointer", "events[0].down: a string where true or false is expected"},
        {R"({"type":"pointer","t":-5,"events":[{"t":1,"x":1,"y":1,"pressure":0.5,"down":true}]})",
         "pointer", "t: -5 is out of range"},
        {R"({"type":"pointer","t":1,"extra":1,"events":[{"t":1,"x":1,"y":1,"pressure":0.5,"down":true}]})",
         "pointer", "extra: no such field"},
        {R"({"type":"hello","t":1,"version":2})", "hello",
         "version: 2; this server speaks version 1"},
        {R"({"type":"setting","t":1,"name":"Foo","value":3})", "setting",
         "name: 'Foo' is not a setting the driver reads"},
        {R"({"type":"setting","t":1,"name":"Samples","value":-1})", "setting",
         "value: -1 is out of range (0 to 4294967295)"},
        {R"({"type":"setting","t":1,"name":"Samples","value":2.5})", "setting",
         "value: 2.5 is not a whole number"},
        {R"({"type":"setting","t":1,"name":"Samples","value":"4"})", "setting",
         "value: Samples is a dword"},
        {R"({"type":"setting","t":1,"name":"TouchButton0","value":"0,1 2"})", "setting",
         "holds a blank"},
        {R"({"type":"setting","t":1,"name":"TouchButton50","value":"0,1,2,3,4"})", "setting",
         "is not a setting the driver reads"},
        {R"({"type":"panel-shift","t":1,"dx":1})", "panel-shift", "dy: missing"},
        {R"({"type":"system","t":1,"action":"explode"})", "system",
         "action: 'explode' is not one of display-off"},
        {R"({"type":"system","t":1,"action":"fault","count":1})", "system", "service: missing"},
        {R"({"type":"system","t":1,"action":"audio-traffic"})", "system", "count: missing"},
        {R"({"type":"system","t":1,"action":"fault","service":"Nothing","count":1})", "system",
         "service: 'Nothing' is not one of CreateEventW"},
        {R"({"type":"module","t":1,"processor":"pxa270","codec":"wm9712","width":0,"height":480,
             "panel":{"swap":false,"mirror_x":false,"mirror_y":false,"offset_x":0.05,"offset_y":0.05,
             "scale_x":0.9,"scale_y":0.9,"noise":0,"outliers":0,"settling":0}})",
         "module", "width: 0 is out of range (1 to 16384)"},
        {R"({"type":"module","t":1,"processor":"pxa999","codec":"wm9712","width":640,"height":480,
             "panel":{}})",
         "module", "processor: 'pxa999' is not one of pxa270"},
        {R"({"type":"open","t":1,"files":[{"name":"a.scn","text":""}],"play":"b.scn","speed":1})",
         "open", "play: 'b.scn' is none of the files sent"},
        {R"({"type":"open","t":1,"files":[{"name":"../a.scn","text":""}],"play":"../a.scn","speed":1})",
         "open", "is not a plain file name"},
        {R"({"type":"open","t":1,"files":[{"name":"a.scn","text":"tap 1 2\n"}],"play":"a.scn","speed":0.5})",
         "open", "speed: 0.5 is slower than real time"},
        {R"({"type":"open","t":1,"files":[{"name":"a.scn","text":"enable\nzap 1\n"}],"play":"a.scn","speed":1})",
         "open", "a.scn:2: unknown command 'zap'"},
        {R"({"type":"open","t":1,"files":[{"name":"a.scn","text":"registry b.reg\n"}],"play":"a.scn","speed":1})",
         "open", "a.scn:1: registry 'b.reg': not one of the files sent with it"},
        // Nothing but the files sent is read: not the server's own.
        {R"({"type":"open","t":1,"files":[{"name":"a.scn","text":"registry /etc/passwd\n"}],"play":"a.scn","speed":1})",
         "open", "a.scn:1: registry '/etc/passwd': not one of the files sent with it"},
        {R"({"type":"open","t":1,"files":[{"name":"a.scn","text":"enable\nplay ../../../etc/hostname\n"}],"play":"a.scn","speed":1})",
         "open", "a.scn:2: play '../../../etc/hostname': not one of the files sent with it"},
        {R"({"type":"open","t":1,"files":[{"name":"s.csv","text":"0,1,1,down\n5,1,1,down\n"}],"play":"s.csv","speed":1})",
         "open", "s.csv:2: the last row leaves the pen down"},
        {R"({"type":"save","t":1,"pad":")" + pad + R"("})", "save",
         "a save message has at most 65536"},
    };
    // The cases all go through one socket, so each also shows that the error before it left the
    // connection and the session open.
    for (const Case& c : cases) {
        // Keeps the padded save message from filling the output of a failure.
        const std::string shown = c.text.substr(0, 160);
        page.Send(c.text);
        // Until passes over messages of other types, so whatever else the session sends in between
        // does no harm.
        const std::optional<json> reply = page.Until("error");
        ASSERT_TRUE(reply) << shown;
        // For a message whose type could not be told, the error's request is JSON null, not an
        // empty string.
        EXPECT_EQ(c.request[0] ? json(c.request) : json(), (*reply)["request"]) << shown;
        EXPECT_NE(std::string::npos, (*reply)["message"].get<std::string>().find(c.says))
            << shown << "\n  said: " << (*reply)["message"].get<std::string>().substr(0, 300);
    }
    // Larger than any message may be, and not text at all.
    page.Send(std::string((8u << 20) + 10, ' '));
    // 8u << 20 is 8388608, so the message is 10 bytes over the limit. The answer is again an error
    // and not a close: the same socket is used further down.
    std::optional<json> reply = page.Until("error");
    ASSERT_TRUE(reply);
    EXPECT_NE(std::string::npos, (*reply)["message"].get<std::string>().find("at most 8388608"));
    page.Send("\x01\x02", true);
    reply = page.Until("error");
    ASSERT_TRUE(reply);
    EXPECT_NE(std::string::npos, (*reply)["message"].get<std::string>().find("a binary message"));

    // Nothing of it reached the session: its scenario is still its base.
    page.Send(json{{"type", "save"}, {"t", 2.0}});
    // "saved" comes ahead of the archive. Waiting for the binary message first would read past
    // "saved", and the second wait would then find nothing.
    ASSERT_TRUE(page.Until("saved"));
    ASSERT_TRUE(page.Until("<binary>"));
    const auto files = FilesOfArchive(page.Binary());
    // Has to be an ASSERT, because at() below throws when the name is missing. Bytes that are no
    // archive give an empty map and stop here too.
    ASSERT_EQ(1u, files.count("session.scn"));
    // Three of the refused settings named Samples; had one been taken, the scenario would show it.
    EXPECT_EQ(std::string::npos, files.at("session.scn").find("set Samples"));
    EXPECT_EQ(std::string::npos, files.at("session.scn").find("wait"));
    // The refused open messages carried files such as a.scn and s.csv; one of them kept in the
    // session would raise the count.
    EXPECT_EQ(2u, files.size()) << "the scenario and the JSON lines only";
}

TEST(ServeMessages, PointerEventsAreRateBounded) {
    BenchServer server;
    PageSocket page;
    OpenSession(page, server);
    json events = json::array();
    // 250 events stay under the 256 allowed in one message, so it is the rate that is refused and
    // not the length of the list.
    for (int i = 0; i < 250; ++i)
        events.push_back(
            {{"t", 10.0 + i}, {"x", 100.0}, {"y", 100.0}, {"pressure", 0.6}, {"down", false}});
    const json message = {{"type", "pointer"}, {"t", 10.0}, {"events", events}};
    // Eight messages make 2000 events, which is still allowed; the ninth goes over. All are sent
    // before any answer is read, so that they fall close together.
    for (int i = 0; i < 12; ++i) page.Send(message);  // 3000 events at once
    const std::optional<json> reply = page.Until("error");
    ASSERT_TRUE(reply);
    EXPECT_NE(std::string::npos, (*reply)["message"].get<std::string>().find(
                                     "rate: more than 2000 pointer events a second"));
}

TEST(ServeSessions, TheNextPageIsToldTheBenchIsBusy) {
    BenchServer server({"--sessions", "2"});
    PageSocket first, second, third;
    OpenSession(first, server);
    OpenSession(second, server);
    // The upgrade itself succeeds even with both places taken: the page learns that the bench is
    // busy from a message on the open socket, not from an HTTP status.
    ASSERT_TRUE(third.Connect(server));
    const std::optional<json> busy = third.Until("busy");
    ASSERT_TRUE(busy) << server.Log();
    EXPECT_NE(std::string::npos, (*busy)["message"].get<std::string>().find(
                                     "the bench is busy: 2 of 2 sessions are in use"));
    // This read is what meets the server's close frame and stores its code, so it has to come
    // before CloseCode().
    EXPECT_FALSE(third.Next());
    EXPECT_EQ(1013, third.CloseCode()) << "try again later";
    // A page that closes frees its place once its session's process is gone.
    first.Close();
    // Waits for the process to go, not just for the socket to close; a fourth page that came
    // earlier could still be told the bench is busy.
    ASSERT_TRUE(BenchServer::Eventually([&] { return server.Children().size() == 1; }));
    PageSocket fourth;
    OpenSession(fourth, server);
}

// A TCP connection to the server that sends nothing.
int IdleConnection(const BenchServer& server) {
    // The descriptor belongs to the caller, who has to close it. SOCK_CLOEXEC keeps it out of
    // programs the test starts later.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(std::stoi(server.Port())));
    ::inet_pton(AF_INET, server.Host().c_str(), &address.sin_addr);
    // connect can succeed as soon as the kernel has queued the connection, before the server has
    // accepted it, so callers must wait for the server to notice.
    EXPECT_EQ(0, ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    return fd;
}

// Connections are bounded: past the most it serves at once, a connection is
// closed as it comes, and the log says so once; it serves again as they go.
TEST(ServeAccess, ConnectionsAreBoundedAndTheLogSaysSo) {
    BenchServer server;
    std::vector<int> idle;
    // 64 silent connections fill the server's bound exactly; the next one is the first to be
    // turned away.
    for (int i = 0; i < 64; ++i) idle.push_back(IdleConnection(server));
    // The log is looked at first. If the line is not there yet, the Get opens one connection more,
    // which can itself bring about the refusal. Status 0 means that the connection ended without a
    // whole reply.
    EXPECT_TRUE(BenchServer::Eventually([&] {
        return server.Log().find("refusing connections: 64 are open") != std::string::npos ||
               Get(server, "/" + server.Token() + "/").status == 0;
    }));
    // Asked again because the wait above may have ended on the log line alone, with no request
    // turned away.
    EXPECT_EQ(0, Get(server, "/" + server.Token() + "/").status) << "closed unanswered";
    EXPECT_NE(std::string::npos, server.Log().find("refusing connections: 64 are open"))
        << server.Log();
    // The checks above are EXPECTs, so a failed one does not skip this loop and leave the
    // descriptors open.
    for (int fd : idle) ::close(fd);
    // The server finds out about the closed connections in its own time, hence the polling until a
    // request is answered.
    EXPECT_TRUE(BenchServer::Eventually(
        [&] { return Get(server, "/" + server.Token() + "/").status == 200; }));
    EXPECT_NE(std::string::npos, server.Log().find("accepting connections again"));
}

TEST(ServeSessions, ASessionThatDiesIsReportedToItsPageAlone) {
    BenchServer server;
    PageSocket victim, other;
    OpenSession(victim, server);
    // Taken while the victim's session is the only one, so the single process listed must be its
    // own. Once the other page is open, the list would not tell whose is whose.
    const std::vector<pid_t> before = server.Children();
    ASSERT_EQ(1u, before.size());
    OpenSession(other, server);
    ::kill(before.front(), SIGKILL);
    // The process is gone, yet its page still hears of it, so the message must come from the
    // server. Signal 9 in its text is the SIGKILL sent above.
    const std::optional<json> ended = victim.Until("ended");
    ASSERT_TRUE(ended) << server.Log();
    EXPECT_EQ("crashed", (*ended)["reason"]);
    EXPECT_NE(std::string::npos, (*ended)["message"].get<std::string>().find("signal 9"));
    // Its folder goes with it; the other session's stays while it goes on.
    EXPECT_TRUE(BenchServer::Eventually([&] { return server.Leftovers().size() == 1; }))
        << server.Leftovers().size() << " folders";
    // A save needs a working session to answer it, so this shows more than that the other socket
    // is still open.
    other.Send(json{{"type", "save"}, {"t", 5.0}});
    EXPECT_TRUE(other.Until("saved"));
    EXPECT_TRUE(server.Running());
}

TEST(ServeSessions, APageGoneMidStrokeEndsItsSession) {
    // With a single place, the last OpenSession of this test can succeed only if the first session
    // has given its place back.
    BenchServer server({"--sessions", "1"});
    {
        PageSocket page;
        OpenSession(page, server);
        json events = json::array();
        // Twenty samples 8 apart, from t 100 to 252 and x 200 to 219, all with the pen down: no
        // event ends the stroke.
        for (int i = 0; i < 20; ++i)
            events.push_back({{"t", 100.0 + 8 * i},
                              {"x", 200.0 + i},
                              {"y", 200.0},
                              {"pressure", 0.6},
                              {"down", true}});
        page.Send(json{{"type", "pointer"}, {"t", 100.0}, {"events", events}});
        // Waits until the session has sent records, so the page goes while there is a stroke in
        // progress and not before the session has begun on it.
        ASSERT_TRUE(page.Until("records"));
        page.Drop();
    }
    ASSERT_TRUE(BenchServer::Eventually([&] { return server.Children().empty(); })) << server.Log();
    // Exit code 0 tells a session that ended by itself from one that was killed or crashed.
    EXPECT_NE(std::string::npos, server.Log().find("ended: exit code 0")) << server.Log();
    PageSocket next;
    OpenSession(next, server);
}

TEST(ServeSessions, AnIdlePageIsToldItsSessionEnded) {
    BenchServer server({"--idle", "1"});
    PageSocket page;
    OpenSession(page, server);
    // The page sends nothing after its hello. The wait is cut to 5s, well below kPatience, so a
    // limit that is ignored fails the test soon.
    const std::optional<json> ended = page.Until("ended", 5s);
    ASSERT_TRUE(ended) << server.Log();
    // The reason sets this end apart from "crashed" and "server-stopping", which other tests
    // expect in the same kind of message.
    EXPECT_EQ("idle", (*ended)["reason"]);
    EXPECT_TRUE(BenchServer::Eventually([&] { return server.Children().empty(); }));
}

TEST(ServeSessions, ABadScenarioIsRefusedBeforeServing) {
    touchsim_test::ScratchFolder folder;
    touchsim_test::WriteFile(folder / "bad.scn", "processor pxa270\nzap 1\n");
    // Run to its end directly and not through BenchServer, whose constructor waits for an address
    // that is not printed here.
    const touchsim_test::Outcome outcome =
        touchsim_test::RunTouchsim({"serve", folder / "bad.scn", "--port", "0"}, folder);
    EXPECT_EQ(2, outcome.exitCode);
    // Compared whole, so nothing else may appear on stderr. The 2 is the line of "zap 1", after
    // the valid processor line.
    EXPECT_EQ(folder / "bad.scn" + ":2: unknown command 'zap'\n", outcome.err);
    // The address is printed on stdout, so empty output shows that the server never announced
    // itself.
    EXPECT_EQ("", outcome.out);
}

TEST(ServeSessions, SigtermEndsEverySessionAndTheServer) {
    BenchServer server;
    PageSocket a, b;
    OpenSession(a, server);
    OpenSession(b, server);
    // Has to be read before Stop(), which lets go of the process; after that Pid() gives -1 and no
    // children can be found.
    const std::vector<pid_t> children = server.Children();
    ASSERT_EQ(2u, children.size());
    // Returns only once the server has exited. The destructor's own Stop() then just hands back
    // the stored status.
    EXPECT_EQ(0, server.Stop());
    for (PageSocket* page : {&a, &b}) {
        // The server is already gone when these are read: it sent them before it exited, and they
        // waited in each socket's receive buffer.
        const std::optional<json> ended = page->Until("ended");
        ASSERT_TRUE(ended);
        EXPECT_EQ("server-stopping", (*ended)["reason"]);
    }
    // Signal 0 delivers nothing and only asks whether the process exists. One that has ended but
    // was not yet reaped still counts as existing, so this also shows that the sessions were
    // collected.
    for (pid_t child : children) EXPECT_NE(0, ::kill(child, 0)) << "process " << child << " left";
}

}  // namespace
}  // namespace bench_test
