// server.cpp - the live bench's web server: the page, its assets and a
// WebSocket per page, each with a session process behind it.
#include "server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "cli/options.h"
#include "frames.h"
#include "page_assets.h"
#include "protocol.h"
#include "record/run_record.h"
#include "scenario/scenario.h"
#include "scenario/stroke_file.h"
#include "session.h"
#include "text/number_text.h"

// Runs one event loop that serves the page over HTTP and passes messages between each page's
// WebSocket and a process of its own. Server accepts a socket, HttpConnection checks Host and
// token, and an upgrade moves the socket into a PageSession. That session forwards checked
// messages to its process as frames over a socket pair and sends the process's frames back to the
// page. A session stays in the server's set until its page is closed and its process is reaped.
// The handlers run on the one thread in io.run(), so the shared sets, queues and flags need no
// lock.
extern char** environ;

namespace touchsim::serve {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using unix_socket = net::local::stream_protocol::socket;
using Clock = std::chrono::steady_clock;

constexpr size_t kTokenBytes = 24;  // 192 bits, as 48 hex digits
// The limit on a request's header. Bodies are not read at all, so this bounds what one request can
// make the server hold.
constexpr size_t kHeaderLimit = 8192;
constexpr auto kRequestTimeout = std::chrono::seconds(30);
// A session's process gets this long to end after its page went before it
// is killed; the server's stop waits as long for all of them.
constexpr auto kChildGrace = std::chrono::seconds(5);
// What a page may have waiting to be written to it before its session is
// ended (a page that reads nothing).
constexpr size_t kMaxPendingBytes = size_t{256} << 20;
// The most read from a page's socket at a time. A longer message arrives over several reads and is
// put together in PageRead.
constexpr size_t kReadChunk = 64u << 10;
// How long the server waits to accept again after accepting failed.
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// HTTP connections open at once (a page needs a few, its socket one; each
// session's is counted among the sessions): more are closed as they come.
constexpr size_t kMaxConnections = 64;

// getrandom may be interrupted or return fewer bytes than asked, so the loop continues from what
// it has. If it fails outright the program exits: without a token there is no address to serve.
std::string NewToken() {
    unsigned char bytes[kTokenBytes];
    size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            std::perror("touchsim serve: getrandom");
            std::exit(1);
        }
        got += static_cast<size_t>(n);
    }
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    // Each byte becomes two digits, the high half first: 0xA7 gives "a7". The digits are lower
    // case, and the later comparison is exact.
    for (unsigned char b : bytes) token += kHex[b >> 4], token += kHex[b & 15];
    return token;
}

// Compares without stopping at the first difference, so the time a refusal
// takes tells nothing about the token.
bool SameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;  // every token has the same length
    unsigned char difference = 0;
    // The XOR of two equal bytes is 0, and OR keeps any bit that was ever set. The result is 0
    // only if all pairs were equal, and every pair is looked at whatever the earlier ones gave.
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Bridges the two string-view types without a copy, so the result is valid only as long as the
// request it looks into.
std::string_view View(beast::string_view text) {
    return {text.data(), text.size()};
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    // tolower is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Turns a waitpid status into words for the log and the page. The status is a packed value, so it
// has to be taken apart with these macros: exit(2) reads "exit code 2", and a kill reads as the
// signal's number with its name.
std::string SignalText(int status) {
    if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        const char* name = strsignal(signal);
        return "signal " + std::to_string(signal) + (name ? std::string(" (") + name + ")" : "");
    }
    return "status " + std::to_string(status);
}

std::string EndedMessage(const std::string& reason, const std::string& text) {
    JsonRecord m;
    m["type"] = "ended";
    m["reason"] = reason;
    m["message"] = text;
    return m.dump();
}

// An opened scenario or stroke file is checked as a run checks its input,
// here, before the session is told: what cannot run changes nothing. The
// files go into a folder of their own for the check, removed after it.
bool CheckOpenedFiles(const JsonRecord& open, const RunLimits& runLimits, std::string* reason) {
    ScenarioLimits limits;
    limits.stepLimitMs = runLimits.StepMs();
    limits.maxSteps = runLimits.maxSteps;
    limits.confined = true;
    limits.confinedTo = "the files sent with it";
    const std::string play = open["play"].get<std::string>();
    // CheckOpen has already made sure that the name ends in .scn or .csv with something before it,
    // so the subtraction cannot wrap. A stroke file is parsed straight from the message; only a
    // scenario, which may refer to other files, needs them on disk.
    if (play.compare(play.size() - 4, 4, ".csv") == 0) {
        std::vector<StrokeRow> rows;
        for (const JsonRecord& f : open["files"])
            if (f["name"] == play)
                return ParseStrokeText(f["text"].get<std::string>(), play, limits.stepLimitMs,
                                       &rows, reason);
        // Not reached for a checked message, since CheckOpen has found `play` among the files.
        return false;
    }
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/touchsim-open.XXXXXX";
    // mkdtemp replaces the X's in the string itself and creates the folder for this user alone.
    // The unique name keeps the checks of several pages apart.
    if (!mkdtemp(&folder[0])) {
        *reason = "no folder to check the files in: " + std::string(std::strerror(errno));
        return false;
    }
    // Once a write has failed, `ok` stays false and skips the remaining writes, but the loop goes
    // on so that each file it opened is also closed.
    bool ok = true;
    for (const JsonRecord& f : open["files"]) {
        FILE* file = std::fopen((folder + "/" + f["name"].get<std::string>()).c_str(), "wb");
        const std::string& text = f["text"].get_ref<const std::string&>();
        ok = ok && file && std::fwrite(text.data(), 1, text.size(), file) == text.size();
        if (file) std::fclose(file);
    }
    Scenario scenario;
    if (!ok)
        *reason = "the files could not be written to be checked";
    else
        ok = LoadScenario(folder + "/" + play, limits, &scenario, reason);
    // Messages name the file as the page sent it, not the folder of the check.
    for (size_t at; (at = reason->find(folder + "/")) != std::string::npos;)
        reason->erase(at, folder.size() + 1);
    // The error_code form does not throw: a folder that cannot be removed does not change the
    // verdict on the files.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return ok;
}

class Server;

// The HTTP connections open. A connection may outlive the server (a handler
// dropped with the stopped loop): it holds the count, not the server.
struct Connections {
    size_t open = 0;
    // Set to null by the server's destructor. A connection that is destroyed later still counts
    // itself down but then has nobody to tell.
    Server* server = nullptr;
};

// One page's WebSocket and the session process behind it.
class PageSession : public std::enable_shared_from_this<PageSession> {
public:
    PageSession(Server& server, tcp::socket socket, unsigned id);
    void Start(http::request<http::empty_body> request);
    // The server stops, the page went idle: tells the page, ends the session.
    void End(const std::string& reason, const std::string& message);
    void ChildExited(int status);
    pid_t Child() const { return pid_; }
    unsigned Id() const { return id_; }
    // Only when both sides are over may the session leave the server's set. Either side can be
    // last: a closed page may still have a process running, and a dead process may still have
    // messages on their way to the page.
    bool Finished() const { return !pageOpen_ && pid_ < 0; }
    // Nothing left to wait for when the server stops: the process reaped,
    // what was queued for the page written.
    bool Quiet() const { return pid_ < 0 && !writing_; }

private:
    struct Out {
        bool binary;
        // Shared, because a write in progress needs its bytes even if the queue is cleared
        // meanwhile. The pointer also identifies the message: WriteNext compares it to see whether
        // the queue's front is still the one it sent.
        std::shared_ptr<const std::string> data;
    };

    void Accepted(beast::error_code ec);
    bool Spawn(std::string* error);
    void ReadPage();
    void PageRead(beast::error_code ec, size_t bytes);
    void PageMessage(const std::string& text);
    void Send(std::string text, bool binary = false);
    void WriteNext();
    void ClosePage(websocket::close_reason reason);
    void PageGone();
    void ReadChildHeader();
    void ReadChildBody(FrameKind kind, size_t size);
    void SendChild(const std::string& text);
    void WriteChildNext();
    void EndChild();
    void ChildGone();
    void ArmIdle();
    void RemoveHome();
    void Log(const std::string& text) const;

    Server& server_;
    unsigned id_;
    websocket::stream<beast::tcp_stream> ws_;
    std::string peer_;
    beast::flat_buffer readBuffer_;
    std::string message_;
    // Counts the bytes of the current message, the dropped ones included, so it can grow past the
    // size of `message_`. The error for an oversized message reports this number.
    size_t messageBytes_ = 0;
    std::deque<Out> writes_;
    // Bytes queued for the page plus those of the write in progress; Send compares the sum with
    // kMaxPendingBytes.
    size_t pendingBytes_ = 0;
    bool writing_ = false;
    // True from the accepted handshake until PageGone. While it is false Send drops its text, so
    // callers need not ask first.
    bool pageOpen_ = false;
    // Set once a close has been asked for, even if it still waits for the queue to drain. No
    // further read from the page is started after that.
    bool closing_ = false;
    websocket::close_reason closeReason_;
    bool ended_ = false;  // an "ended" went to the page
    // The process, or -1 before one is started and again once it has been reaped and its output
    // read to the end.
    pid_t pid_ = -1;
    std::string home_;          // the session's folder, removed when its process has ended
    bool childClosed_ = false;  // the server closed the socket: the end is expected
    bool childEof_ = false;     // everything the process wrote has been read
    // Empty until the process has been reaped. ChildGone waits for this and for `childEof_`, which
    // can come in either order.
    std::optional<int> exitStatus_;
    unix_socket child_;
    // A member, because the asynchronous read fills it after the function that started the read
    // has returned.
    unsigned char header_[kFrameHeaderBytes] = {};
    std::string body_;
    std::deque<std::string> childWrites_;
    // True while a write to the process is under way. SendChild then only queues, which keeps the
    // frames whole and in order.
    bool childWriting_ = false;
    net::steady_timer idle_;
    net::steady_timer kill_;
    // Pointer messages are charged by the number of events in them, all others one each. A moving
    // pen therefore does not use up the allowance for settings and actions.
    RateBound pointerRate_{kPointerEventsPerSecond, kPointerEventsBurst};
    RateBound messageRate_{kMessagesPerSecond, kMessagesBurst};
};

// One HTTP connection: requests for the page and its assets until one asks
// for the WebSocket.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
public:
    HttpConnection(Server& server, tcp::socket socket);
    ~HttpConnection();
    void Start() { Read(); }

private:
    void Read();
    void Handle(http::request<http::empty_body> request);
    void Upgrade(http::request<http::empty_body> request, std::string_view host,
                 const std::string& path);
    void Redirect(const http::request<http::empty_body>& request);
    void Serve(const http::request<http::empty_body>& request, std::string_view host,
               const std::string& path);
    void Refuse(const http::request<http::empty_body>& request, http::status status,
                const std::string& why);
    void Respond(http::response<http::string_body> response);

    Server& server_;
    beast::tcp_stream stream_;
    std::string peer_;
    beast::flat_buffer buffer_;
    // A parser takes one request only, so a connection that is kept alive gets a new one in place
    // for each read.
    std::optional<http::request_parser<http::empty_body>> parser_;
    std::shared_ptr<Connections> connections_;
};

class Server {
public:
    // The options are held by reference and must outlive the server. Naming SIGCHLD in the
    // constructor registers it before any session process exists, so no exit can go unnoticed. The
    // calls then go in order: Listen, Start, and the loop's run.
    Server(net::io_context& io, const ServeOptions& options)
        : io_(io),
          options_(options),
          token_(NewToken()),
          acceptor_(io),
          stopSignals_(io, SIGINT, SIGTERM),
          childSignals_(io, SIGCHLD),
          stopTimer_(io),
          acceptRetry_(io) {}

    bool Listen(std::string* error);
    void Start();
    std::string Url() const;

    net::io_context& Io() { return io_; }
    const ServeOptions& Options() const { return options_; }
    bool Stopping() const { return stopping_; }
    // Counts a session until it has finished completely. One whose page has closed still takes a
    // place while its process is ending, so the number of processes stays within --sessions.
    bool HasRoom() const { return sessions_.size() < options_.sessions; }
    size_t Open() const { return sessions_.size(); }
    void Add(const std::shared_ptr<PageSession>& session) { sessions_.insert(session); }
    void Finished(PageSession* session);
    // A session has less to wait for: once none has any, a stopping server ends.
    void Quieter();
    // Numbers start at 1. A page that is then told the server is busy has used one up too, so the
    // numbers in the log may have gaps.
    unsigned NextId() { return ++lastId_; }
    // HTTP connections open now.
    std::shared_ptr<Connections> ConnectionOpened() {
        ++connections_->open;
        return connections_;
    }
    void ConnectionClosed();
    ~Server() { connections_->server = nullptr; }

    // The token as the first segment of the path: the rest of it, or nothing.
    std::optional<std::string> AfterToken(std::string_view target, std::string* why) const;
    bool HostAllowed(std::string_view host) const;
    bool OriginAllowed(std::string_view origin, std::string_view host) const;
    void Log(const std::string& text) const;

private:
    void Accept();
    void WaitForStop();
    void WaitForChildren();
    void Stop();

    net::io_context& io_;
    const ServeOptions& options_;
    std::string token_;
    tcp::acceptor acceptor_;
    net::signal_set stopSignals_;
    net::signal_set childSignals_;
    net::steady_timer stopTimer_;
    net::steady_timer acceptRetry_;
    // Remembers that the last accept failed, so that a long run of failures gives one line in the
    // log and not ten a second.
    bool acceptFailing_ = false;
    tcp::endpoint bound_;
    bool loopback_ = true;
    bool wildcard_ = false;
    bool stopping_ = false;
    unsigned lastId_ = 0;
    // Holds the owning reference that keeps a session alive when it has no operation pending.
    std::set<std::shared_ptr<PageSession>> sessions_;
    std::shared_ptr<Connections> connections_ = std::make_shared<Connections>(Connections{0, this});
    size_t refused_ = 0;  // connections closed since the limit was reached
};

// ------------------------------------------------------------------ server

bool Server::Listen(std::string* error) {
    beast::error_code ec;
    // Takes numeric addresses only; a host name is not looked up and is reported as an error.
    const net::ip::address address = net::ip::make_address(options_.host, ec);
    if (ec) {
        *error = "--host " + options_.host + ": not an IP address (" + ec.message() + ")";
        return false;
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(options_.port));
    acceptor_.open(endpoint.protocol(), ec);
    // Each step runs only if those before it succeeded, so `ec` keeps the first failure for the
    // message. Address reuse must be set before bind to have an effect: it lets a restarted server
    // bind while old connections on the port are still winding down.
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        *error = "cannot listen on " + options_.host + " port " + std::to_string(options_.port) +
                 ": " + ec.message();
        return false;
    }
    // Read back from the socket, because with port 0 the system picks the port. Url and
    // HostAllowed need the real one.
    bound_ = acceptor_.local_endpoint();
    loopback_ = address.is_loopback();
    wildcard_ = address.is_unspecified();
    return true;
}

std::string Server::Url() const {
    const net::ip::address address = bound_.address();
    // A wildcard address is one to listen on, not one to open, so loopback is printed in its
    // place. An IPv6 address needs brackets, or its colons would run into the port's. The final
    // slash makes the page's relative links stay below the token.
    std::string host = wildcard_         ? std::string(address.is_v6() ? "[::1]" : "127.0.0.1")
                       : address.is_v6() ? "[" + address.to_string() + "]"
                                         : address.to_string();
    return "http://" + host + ":" + std::to_string(bound_.port()) + "/" + token_ + "/";
}

// Only queues the three waits; nothing is accepted or handled until the loop runs.
void Server::Start() {
    Accept();
    WaitForStop();
    WaitForChildren();
}

void Server::Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        // Stop closes the acceptor, which completes the pending accept with an error. Returning
        // here ends the chain of accepts without logging that as a failure.
        if (stopping_) return;
        if (ec) {
            // Out of descriptors, say (anyone who can connect can hold many
            // open): the connection waits in the queue, and accepting again
            // at once would only fail again, round and round.
            if (!acceptFailing_) Log("cannot accept a connection: " + ec.message());
            acceptFailing_ = true;
            acceptRetry_.expires_after(kAcceptRetry);
            // Stop cancels this timer too, so both the error and the flag are checked before
            // accepting again. The accept chain is broken in the meantime, and this is the one
            // place that resumes it.
            acceptRetry_.async_wait([this](beast::error_code e) {
                if (!e && !stopping_) Accept();
            });
            return;
        }
        acceptFailing_ = false;
        beast::error_code ignored;
        // Over the limit a connection is still taken off the queue and closed at once, so its
        // client learns immediately rather than waiting. The counter makes only the first refusal
        // of a run write a line.
        if (connections_->open >= kMaxConnections) {
            if (refused_++ == 0)
                Log("refusing connections: " + std::to_string(connections_->open) +
                    " are open, as many as it serves at once");
            socket.close(ignored);
            return Accept();
        }
        // Samples go out as they come, small: not held back for a full segment.
        socket.set_option(tcp::no_delay(true), ignored);
        // Nobody stores the connection: the read that Start begins holds a shared pointer to it.
        // When no operation is pending any more, the connection destroys itself and its socket
        // closes.
        std::make_shared<HttpConnection>(*this, std::move(socket))->Start();
        Accept();
    });
}

// Called after the count has gone down. It speaks only if some connection was refused since the
// last time and there is room again; setting the counter to 0 lets the next full spell be logged
// anew.
void Server::ConnectionClosed() {
    if (refused_ == 0 || connections_->open >= kMaxConnections) return;
    Log("accepting connections again; " + std::to_string(refused_) + " were closed meanwhile");
    refused_ = 0;
}

void Server::WaitForStop() {
    stopSignals_.async_wait([this](beast::error_code ec, int signal) {
        if (ec) return;
        Log(std::string("stopping (") + (signal == SIGINT ? "SIGINT" : "SIGTERM") + "): ending " +
            std::to_string(sessions_.size()) + " session(s)");
        Stop();
    });
}

void Server::Stop() {
    if (stopping_) return;
    // Set before the sessions are ended, because what they do on their way out checks it: Quieter
    // acts only on a stopping server, and Accept and Upgrade take nothing new.
    stopping_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    acceptRetry_.cancel();
    // A copy, because End can finish a session at once and Finished then erases it from
    // `sessions_`, which would invalidate a loop over the set itself.
    const auto sessions = sessions_;
    for (const auto& session : sessions)
        session->End("server-stopping", "the bench's server is stopping");
    // Pages are not waited for; children that do not end within the grace
    // are killed, and then the loop ends.
    stopTimer_.expires_after(kChildGrace + std::chrono::seconds(1));
    // One second more than a session's own grace, so each session's timer gets to kill its process
    // first. This one is the last resort and ends the loop even if a page has not taken its last
    // message.
    stopTimer_.async_wait([this](beast::error_code) {
        for (const auto& session : sessions_)
            if (session->Child() > 0) ::kill(session->Child(), SIGKILL);
        io_.stop();
    });
    // With no sessions, or none that has anything to wait for, the loop ends right here without
    // waiting for the timer.
    Quieter();
}

// Every session process that ended is reaped here, whatever ended it.
void Server::WaitForChildren() {
    childSignals_.async_wait([this](beast::error_code ec, int) {
        if (ec) return;
        // Several exits can be merged into a single SIGCHLD, so one signal must reap until nothing
        // is left. WNOHANG makes waitpid return 0 when the remaining children are still running
        // and -1 when there are none.
        for (;;) {
            int status = 0;
            const pid_t pid = ::waitpid(-1, &status, WNOHANG);
            if (pid <= 0) break;
            for (const auto& session : sessions_) {
                if (session->Child() != pid) continue;
                session->ChildExited(status);
                // Leaving at once is required, not just quicker: ChildExited may have finished the
                // session and erased it from the set this loop is walking.
                break;
            }
        }
        WaitForChildren();
    });
}

// Erasing can drop the last reference to the session, so its methods call this as the last thing
// they do. A page that was told "busy" was never added; it is simply not found.
void Server::Finished(PageSession* session) {
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->get() != session) continue;
        sessions_.erase(it);
        break;
    }
    Quieter();
}

// Called whenever a session's process is gone or its write queue has run empty. The loop stops
// once each remaining session is quiet, so last messages still go out but a page that does not
// close its side is not waited for.
void Server::Quieter() {
    if (!stopping_) return;
    for (const auto& session : sessions_)
        if (!session->Quiet()) return;
    io_.stop();
}

std::optional<std::string> Server::AfterToken(std::string_view target, std::string* why) const {
    const size_t query = target.find('?');
    // The query plays no part in finding the asset. With the right token, "/TOKEN/bench.js?v=1"
    // gives "bench.js" and "/TOKEN/" gives an empty string, which Serve takes as index.html.
    if (query != std::string_view::npos) target = target.substr(0, query);
    if (target.empty() || target[0] != '/') {
        *why = "not a path";
        return std::nullopt;
    }
    target.remove_prefix(1);
    const size_t slash = target.find('/');
    const std::string_view presented = target.substr(0, slash);
    if (presented.empty()) {
        *why = "no token";
        return std::nullopt;
    }
    if (!SameSecret(presented, token_)) {
        *why = "wrong token";
        return std::nullopt;
    }
    // A marker no asset is named by, to keep "/TOKEN" apart from "/TOKEN/". Handle compares with
    // the same one-byte string and answers with a redirect.
    if (slash == std::string_view::npos) return std::string("\x01");  // "/TOKEN": the page's folder
    return std::string(target.substr(slash + 1));
}

// The Host a browser names for this server: its address, or localhost on
// loopback (a page served under any other name is a rebinding attempt).
bool Server::HostAllowed(std::string_view host) const {
    // A server on a wildcard address is reached under whichever addresses the machine has, so
    // there is no single one to compare with and the Host is not checked.
    if (wildcard_) return true;
    const std::string port = ":" + std::to_string(bound_.port());
    const std::string lower = Lower(host);
    const net::ip::address address = bound_.address();
    const std::string own = address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
    return lower == own + port || (loopback_ && lower == "localhost" + port);
}

bool Server::OriginAllowed(std::string_view origin, std::string_view host) const {
    return !origin.empty() && Lower(origin) == "http://" + Lower(host);
}

void Server::Log(const std::string& text) const {
    std::fprintf(stderr, "touchsim serve: %s\n", text.c_str());
    std::fflush(stderr);
}

// ---------------------------------------------------------------- requests

HttpConnection::HttpConnection(Server& server, tcp::socket socket)
    : server_(server), stream_(std::move(socket)) {
    // Counted here and counted down in the destructor, so the two stay in balance on every way a
    // connection can end.
    connections_ = server_.ConnectionOpened();
    beast::error_code ec;
    // The peer may have gone already. With an error code that gives "?" in the log rather than an
    // exception in the accept handler.
    const tcp::endpoint peer = stream_.socket().remote_endpoint(ec);
    peer_ = ec ? "?" : peer.address().to_string() + ":" + std::to_string(peer.port());
}

HttpConnection::~HttpConnection() {
    --connections_->open;
    // Connections can still be held by handlers that are destroyed with the loop, after the server
    // object has gone.
    if (connections_->server) connections_->server->ConnectionClosed();
}

void HttpConnection::Read() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // A request that brings a body fails to parse, which ends the connection without a response.
    parser_->body_limit(0);
    // The time covers waiting for the request, reading it and writing its answer. It is set anew
    // for each request, so a connection kept alive but unused for 30 seconds is closed too.
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                         // Nothing new is started after an error, so the last reference goes with
                         // this handler and the connection is destroyed.
                         if (ec) {
                             beast::error_code ignored;
                             self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                             return;
                         }
                         self->Handle(self->parser_->release());
                     });
}

// The path as logged: the token's segment never appears.
std::string LoggedTarget(std::string_view target) {
    // The search starts after the leading slash: "/TOKEN/ws" is logged as "/<token>/ws". A wrong
    // token is masked in the same way.
    const size_t slash = target.find('/', 1);
    if (target.size() <= 1) return std::string(target);
    return "/<token>" +
           (slash == std::string_view::npos ? std::string() : std::string(target.substr(slash)));
}

void HttpConnection::Refuse(const http::request<http::empty_body>& request, http::status status,
                            const std::string& why) {
    // The exact reason goes to the log alone; the client gets the status and its standard phrase.
    // The connection is closed afterwards, so a refused client has to connect again to try
    // something else.
    server_.Log("refused " + std::string(request.method_string()) + " " +
                LoggedTarget(View(request.target())) + " from " + peer_ + ": " +
                std::to_string(static_cast<unsigned>(status)) + ", " + why);
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.set(http::field::cache_control, "no-store");
    response.body() = std::string(http::obsolete_reason(status)) + "\n";
    response.keep_alive(false);
    Respond(std::move(response));
}

void HttpConnection::Respond(http::response<http::string_body> response) {
    response.set(http::field::server, "touchsim serve");
    // Sets Content-Length from the body, so it must come after the body has been filled in.
    // Without it the client could not tell where a response ends on a connection that stays open.
    response.prepare_payload();
    // The write goes on after this function has returned and uses the response until it is done,
    // so it is moved to the heap and held by the handler.
    auto kept = std::make_shared<http::response<http::string_body>>(std::move(response));
    http::async_write(stream_, *kept,
                      [self = shared_from_this(), kept](beast::error_code ec, size_t) {
                          // The next request is read only once this response is out, so a
                          // connection handles one request at a time and answers in order.
                          if (!ec && kept->keep_alive()) return self->Read();
                          beast::error_code ignored;
                          self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                      });
}

void HttpConnection::Handle(http::request<http::empty_body> request) {
    const std::string_view host = View(request[http::field::host]);
    // The Host is checked before the token, and both before anything else is decided, so a request
    // that fails either learns nothing about which paths exist.
    if (!server_.HostAllowed(host)) {
        return Refuse(request, http::status::forbidden,
                      "Host '" + std::string(host) + "' is not this server's address");
    }
    std::string why;
    const std::optional<std::string> path = server_.AfterToken(View(request.target()), &why);
    if (!path) return Refuse(request, http::status::forbidden, why);
    // Comes before the redirect and the assets, so an upgrade request is judged by Upgrade alone,
    // whatever its path.
    if (websocket::is_upgrade(request)) return Upgrade(std::move(request), host, *path);
    if (request.method() != http::verb::get)
        return Refuse(request, http::status::method_not_allowed, "only GET is served");
    if (*path == "\x01") return Redirect(request);
    Serve(request, host, *path);
}

// The page's socket: only from this server's own page.
void HttpConnection::Upgrade(http::request<http::empty_body> request, std::string_view host,
                             const std::string& path) {
    if (path != "ws")
        return Refuse(request, http::status::forbidden, "a WebSocket upgrade of another path");
    const std::string_view origin = View(request[http::field::origin]);
    if (!server_.OriginAllowed(origin, host))
        return Refuse(request, http::status::forbidden,
                      origin.empty()
                          ? std::string("a WebSocket upgrade without Origin")
                          : "Origin '" + std::string(origin) + "' is not this server's page");
    if (server_.Stopping())
        return Refuse(request, http::status::service_unavailable, "the server is stopping");
    // The HTTP time limit would otherwise still be running on the stream. From here on the
    // WebSocket's own timeouts apply.
    stream_.expires_never();
    // The socket moves into the session, which leaves this connection with nothing pending. It is
    // then destroyed and no longer counts against kMaxConnections.
    auto session =
        std::make_shared<PageSession>(server_, stream_.release_socket(), server_.NextId());
    session->Start(std::move(request));
}

// "/TOKEN" without its slash: the page's relative addresses need it.
void HttpConnection::Redirect(const http::request<http::empty_body>& request) {
    http::response<http::string_body> response{http::status::moved_permanently, request.version()};
    const std::string target(request.target());
    const size_t query = target.find('?');
    // The slash goes before the query: "/TOKEN?a=1" becomes "/TOKEN/?a=1".
    response.set(
        http::field::location,
        target.substr(0, query) + "/" + (query == std::string::npos ? "" : target.substr(query)));
    response.set(http::field::cache_control, "no-store");
    response.keep_alive(request.keep_alive());
    Respond(std::move(response));
}

// An asset of the page, with a policy that lets it reach nothing but itself.
void HttpConnection::Serve(const http::request<http::empty_body>& request, std::string_view host,
                           const std::string& path) {
    // The name is looked up among the assets built into the program and does not become a path on
    // disk. An unknown one gets a 404 and leaves the connection usable.
    const Asset* asset = FindAsset(path.empty() ? "index.html" : path);
    if (!asset) {
        http::response<http::string_body> response{http::status::not_found, request.version()};
        response.set(http::field::content_type, "text/plain; charset=utf-8");
        response.body() = "not found\n";
        response.keep_alive(request.keep_alive());
        return Respond(std::move(response));
    }
    http::response<http::string_body> response{http::status::ok, request.version()};
    response.set(http::field::content_type, asset->type);
    response.set(http::field::cache_control, "no-store");
    response.set("Referrer-Policy", "no-referrer");
    response.set("X-Content-Type-Options", "nosniff");
    response.set("X-Frame-Options", "DENY");
    response.set("Content-Security-Policy",
                 "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data: "
                 "blob:; connect-src 'self' ws://" +
                     std::string(host) +
                     "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
    response.body().assign(asset->data, asset->size);
    response.keep_alive(request.keep_alive());
    Respond(std::move(response));
}

// ----------------------------------------------------------------- session

PageSession::PageSession(Server& server, tcp::socket socket, unsigned id)
    : server_(server),
      id_(id),
      ws_(std::move(socket)),
      child_(server.Io()),
      idle_(server.Io()),
      kill_(server.Io()) {
    beast::error_code ec;
    const tcp::endpoint peer = beast::get_lowest_layer(ws_).socket().remote_endpoint(ec);
    peer_ = ec ? "?" : peer.address().to_string() + ":" + std::to_string(peer.port());
}

void PageSession::Log(const std::string& text) const {
    server_.Log("session " + std::to_string(id_) + " (" + peer_ + "): " + text);
}

void PageSession::Start(http::request<http::empty_body> request) {
    // Brings a time limit for the handshake and pings to an idle page, so that one that vanished
    // without closing is noticed as a read error.
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(http::field::server, "touchsim serve");
    }));
    // Oversized messages are read in pieces and refused here, not by the
    // stream, so the page hears why and the session goes on.
    ws_.read_message_max(0);
    ws_.async_accept(request,
                     [self = shared_from_this()](beast::error_code ec) { self->Accepted(ec); });
}

void PageSession::Accepted(beast::error_code ec) {
    if (ec) return;
    // Must be set before anything is sent, since Send drops its text while the page is not open.
    pageOpen_ = true;
    // The handshake is completed even for a page there is no room for, because a script can read a
    // message but not the body of a refused upgrade. Such a session joins no set and starts no
    // process; ClosePage lets the message go out first.
    if (!server_.HasRoom()) {
        const std::string text = "the bench is busy: " + std::to_string(server_.Open()) + " of " +
                                 std::to_string(server_.Options().sessions) +
                                 " sessions are in use. Close one of them and reload this page, "
                                 "or start the server with more --sessions.";
        Log("refused: busy (" + std::to_string(server_.Open()) + " sessions)");
        JsonRecord busy;
        busy["type"] = "busy";
        busy["version"] = kProtocolVersion;
        busy["message"] = text;
        Send(busy.dump());
        ClosePage({websocket::close_code::try_again_later, "busy"});
        return;
    }
    // Added before the process is started: the count in the welcome then includes this page, and a
    // failed start can take the session out again the usual way.
    server_.Add(shared_from_this());
    std::string error;
    JsonRecord welcome;
    welcome["type"] = "welcome";
    welcome["version"] = kProtocolVersion;
    welcome["session"] = id_;
    welcome["sessions"] = {{"open", server_.Open()}, {"max", server_.Options().sessions}};
    welcome["idle_s"] = server_.Options().idleSeconds;
    welcome["message_types"] = PageMessageTypes();
    welcome["fault_services"] = FaultServiceNames();
    // Queued before the process exists, so it reaches the page ahead of anything the process
    // writes.
    Send(welcome.dump());
    if (!Spawn(&error)) {
        Log("could not start: " + error);
        End("failed", "the session could not be started: " + error);
        return;
    }
    Log("started, process " + std::to_string(pid_));
    ReadPage();
    ArmIdle();
}

// The session's process: `argv` with its socket as `fd`, in a process group
// of its own, the stop signals at their defaults; its pid, or -1 with the error.
pid_t SpawnSession(std::vector<std::string> words, int socket, int fd, std::string* error) {
    // posix_spawn wants arrays of plain pointers that end in a null. They point into `words` and
    // `keep`, which must stay unchanged until the call has been made.
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(&word[0]);
    argv.push_back(nullptr);
    // Each session is a simulated system of its own: a shared one named in
    // the server's environment is not passed on.
    std::vector<std::string> keep;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "CE_SYSTEM=", 10) != 0) keep.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : keep) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copy made under `fd` stays open in the new program. The server's own descriptors of the
    // socket pair are marked close-on-exec, so the process keeps just this one end.
    posix_spawn_file_actions_adddup2(&actions, socket, fd);
    // Standard input and output lead nowhere, since messages travel by the socket. Standard error
    // is inherited, so what the process prints there appears with the server's own log.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group: a Ctrl-C at the terminal stops the server,
    // which ends its sessions itself, in order.
    posix_spawnattr_setflags(
        &attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, defaults;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    // Signals that are ignored stay ignored across exec, and RunServer ignores SIGPIPE. Without
    // this reset each session would start with it ignored as well.
    sigemptyset(&defaults);
    for (int s : {SIGINT, SIGTERM, SIGCHLD, SIGPIPE}) sigaddset(&defaults, s);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    pid_t pid = -1;
    // Starts the very program that is running, wherever it was started from. posix_spawn returns
    // its error number rather than setting errno, which is why the message is made from `failed`.
    const int failed =
        posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (failed == 0) return pid;
    *error = std::string("posix_spawn: ") + std::strerror(failed);
    return -1;
}

bool PageSession::Spawn(std::string* error) {
    int fds[2];
    // Close-on-exec keeps these sockets out of the processes of other sessions. If one of those
    // held a copy, this session's end of file would not arrive until that one had ended too.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        *error = std::string("socketpair: ") + std::strerror(errno);
        return false;
    }
    // The session keeps its files in a folder the server removes once the
    // process has ended, however it ended.
    const char* tmp = std::getenv("TMPDIR");
    std::string home = std::string(tmp && *tmp ? tmp : "/tmp") + "/touchsim-session.XXXXXX";
    if (!mkdtemp(&home[0])) {
        *error = "no folder for the session: " + std::string(std::strerror(errno));
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    // Remembered only once the folder exists, so RemoveHome deletes nothing that was not created
    // here.
    home_ = home;
    SessionOptions options;
    options.id = id_;
    options.scenario = server_.Options().scenario;
    options.run = server_.Options().run;
    options.home = home_;
    std::vector<std::string> words = {"touchsim"};
    for (const std::string& word : SessionArguments(options)) words.push_back(word);
    // The process gets fds[1] under the number given in its options. The server closes its copy
    // straight after, so that the last writer is the process and its end shows as end of file on
    // fds[0].
    const pid_t pid = SpawnSession(std::move(words), fds[1], options.fd, error);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        RemoveHome();
        return false;
    }
    pid_ = pid;
    beast::error_code ec;
    child_.assign(net::local::stream_protocol(), fds[0], ec);
    // Starts the chain of reads from the process: header, body, then the next header. It ends with
    // the first error.
    ReadChildHeader();
    return true;
}

void PageSession::RemoveHome() {
    // Can be called more than once: an empty name means there is nothing to remove, and the name
    // is cleared even when removal fails, so that is logged once.
    if (home_.empty()) return;
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
    if (ec) Log("the session's folder " + home_ + " could not be removed: " + ec.message());
    home_.clear();
}

void PageSession::ArmIdle() {
    // Setting a new time cancels the wait before it, whose handler then returns on its error. So
    // each call starts the full idle time afresh. The option may be a fraction of a second, hence
    // the conversion from double.
    idle_.expires_after(std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(server_.Options().idleSeconds)));
    idle_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec) return;
        self->Log("idle: ended");
        self->End(
            "idle",
            "the session ended after " +
                SecondsText(static_cast<uint64_t>(self->server_.Options().idleSeconds * 1000)) +
                " without a message from this page; reload the page for a new one");
    });
}

void PageSession::ReadPage() {
    // Takes whatever has arrived, up to one chunk, and not a whole message. This is what lets an
    // oversized message be counted and dropped piece by piece.
    ws_.async_read_some(readBuffer_, kReadChunk,
                        [self = shared_from_this()](beast::error_code ec, size_t bytes) {
                            self->PageRead(ec, bytes);
                        });
}

void PageSession::PageRead(beast::error_code ec, size_t bytes) {
    // An orderly close by the page arrives here as an error as well, and is handled in the same
    // way as a lost connection.
    if (ec) return PageGone();
    messageBytes_ += bytes;
    // Past the largest message, the rest is read and dropped.
    if (messageBytes_ <= kMaxOpenBytes) message_ += beast::buffers_to_string(readBuffer_.data());
    // Consumed even when the bytes were not kept, or the buffer would grow with the very message
    // that is being dropped.
    readBuffer_.consume(readBuffer_.size());
    if (ws_.is_message_done()) {
        if (!ws_.got_text()) {
            Send(ErrorReply("", "a binary message; the bench's messages are JSON text"));
        } else if (messageBytes_ > kMaxOpenBytes) {
            Send(ErrorReply("", "a message of " + std::to_string(messageBytes_) +
                                    " bytes; at most " + std::to_string(kMaxOpenBytes) +
                                    " (an open), " + std::to_string(kMaxMessageBytes) +
                                    " for any other"));
        } else {
            PageMessage(message_);
        }
        message_.clear();
        messageBytes_ = 0;
    }
    // The next read starts only after this piece has been dealt with, so messages are handled in
    // order. Once closing, no read is started; the close operation does its own reading.
    if (!closing_) ReadPage();
}

void PageSession::PageMessage(const std::string& text) {
    // The full name is needed because inside this class PageMessage means the method.
    touchsim::serve::PageMessage checked;
    std::string type, reason;
    // A message that fails the check gets an answer but takes nothing from the rate buckets and
    // does not restart the idle time.
    if (!CheckPageMessage(text, &checked, &type, &reason)) return Send(ErrorReply(type, reason));
    const auto now = Clock::now();
    if (type == "pointer") {
        const size_t events = checked.message["events"].size();
        // The whole batch passes or is dropped; with at most 256 events in a message and a burst
        // of 2000, a rested page always has room for one.
        if (!pointerRate_.Take(static_cast<double>(events), now))
            return Send(ErrorReply(type, "rate: more than " +
                                             std::to_string(int(kPointerEventsPerSecond)) +
                                             " pointer events a second; these " +
                                             std::to_string(events) + " were dropped"));
    } else if (!messageRate_.Take(1, now)) {
        return Send(ErrorReply(type, "rate: more than " + std::to_string(int(kMessagesPerSecond)) +
                                         " messages a second; this one was dropped"));
    }
    // Placed after the checks, so only a message that was valid and within its rate keeps the
    // session from being ended as idle.
    ArmIdle();
    if (pid_ < 0)
        return Send(ErrorReply(type, "the session has ended; reload the page for a new one"));
    // Left until last because it is the costly check: it may write files and loads the scenario.
    // Messages over the rate or for an ended session do not get this far.
    if (type == "open" && !CheckOpenedFiles(checked.message, server_.Options().run.limits, &reason))
        return Send(ErrorReply(type, reason));
    // What goes on is the checked message written out anew, not the page's text, so the process
    // sees just the fields and forms the table allows.
    SendChild(checked.message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void PageSession::Send(std::string text, bool binary) {
    if (!pageOpen_) return;
    pendingBytes_ += text.size();
    // The queue grows when the process produces faster than the page reads. Past the limit the
    // queued messages are thrown away, since a page that reads nothing would not take them anyway,
    // and the session is closed.
    if (pendingBytes_ > kMaxPendingBytes) {
        Log("the page reads nothing: ended");
        pendingBytes_ = 0;
        writes_.clear();
        ClosePage({websocket::close_code::policy_error, "the page reads nothing"});
        return;
    }
    writes_.push_back({binary, std::make_shared<const std::string>(std::move(text))});
    // A WebSocket stream allows one write at a time. If one is under way, its handler picks this
    // message up when it is done.
    if (!writing_) WriteNext();
}

void PageSession::WriteNext() {
    if (writes_.empty()) {
        writing_ = false;
        // The close that ClosePage put off until the queue was empty.
        if (closing_ && pageOpen_) {
            ws_.async_close(closeReason_,
                            [self = shared_from_this()](beast::error_code) { self->PageGone(); });
        }
        // An empty queue may have been the last thing a stopping server was waiting for.
        server_.Quieter();
        return;
    }
    writing_ = true;
    const Out out = writes_.front();
    ws_.binary(out.binary);
    ws_.async_write(net::buffer(*out.data),
                    [self = shared_from_this(), out](beast::error_code ec, size_t) {
                        // Send may have reset the count to 0 while this message was going out, so
                        // no more is taken off than is there; a plain subtraction would wrap
                        // around.
                        self->pendingBytes_ -= std::min(self->pendingBytes_, out.data->size());
                        // The queue may have been dropped while this went out
                        // (the page gone, or reading nothing): then it is not
                        // at its front.
                        if (!self->writes_.empty() && self->writes_.front().data == out.data)
                            self->writes_.pop_front();
                        if (ec) {
                            self->writing_ = false;
                            return self->PageGone();
                        }
                        self->WriteNext();
                    });
}

// Closes once what is queued has gone out.
void PageSession::ClosePage(websocket::close_reason reason) {
    // The first close decides the code and reason the page sees; later calls change nothing.
    if (closing_ || !pageOpen_) return;
    closing_ = true;
    closeReason_ = reason;
    if (writing_) return;  // WriteNext closes when the queue is empty
    ws_.async_close(reason, [self = shared_from_this()](beast::error_code) { self->PageGone(); });
}

void PageSession::PageGone() {
    // A failed read, a failed write and a completed close all lead here, and more than one of them
    // can happen for the same page. The first does the work.
    if (!pageOpen_) return;
    pageOpen_ = false;
    closing_ = true;
    writes_.clear();
    // The idle timer's handler holds a reference to the session; cancelling it lets that go now
    // and not when the idle time is up.
    idle_.cancel();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
    EndChild();
    if (Finished()) server_.Finished(this);
}

void PageSession::End(const std::string& reason, const std::string& message) {
    if (!ended_) {
        ended_ = true;
        Send(EndedMessage(reason, message));
    }
    // The order matters: the "ended" message is queued first, so the close waits for it. The
    // process is told to end at the same time and does not wait for the page.
    ClosePage({websocket::close_code::normal, reason});
    EndChild();
    if (Finished()) server_.Finished(this);
}

// The session's process ends when its socket closes; one that does not is killed.
void PageSession::EndChild() {
    if (pid_ < 0 || childClosed_) return;
    childClosed_ = true;
    beast::error_code ignored;
    // The process sees end of file on its socket and is expected to finish by itself within the
    // grace.
    child_.close(ignored);
    childWrites_.clear();
    kill_.expires_after(kChildGrace);
    kill_.async_wait([self = shared_from_this()](beast::error_code ec) {
        // The timer was cancelled because the process ended, or fired at the moment it did; in
        // both cases there is nothing left to kill.
        if (ec || self->pid_ < 0) return;
        self->Log("process " + std::to_string(self->pid_) + " did not end: killed");
        ::kill(self->pid_, SIGKILL);
    });
}

void PageSession::ChildExited(int status) {
    Log("process " + std::to_string(pid_) + " ended: " + SignalText(status));
    // The folder may go only now that the process which writes to it has ended. This covers a
    // normal end, a crash and a kill alike.
    RemoveHome();
    exitStatus_ = status;
    kill_.cancel();
    if (childClosed_) childEof_ = true;  // nothing more is read from a closed socket
    ChildGone();
}

// Once the process has ended and what it wrote has been passed on: a
// session that died harms nobody else, and its page hears why.
void PageSession::ChildGone() {
    // Whichever of the two comes first returns here, and the second one carries on. Waiting for
    // the end of the output means that what the process wrote just before it died still reaches
    // the page, ahead of the "ended" message.
    if (!exitStatus_ || !childEof_ || pid_ < 0) return;
    pid_ = -1;
    // The server did not ask for this end and the process did not announce it, so it is reported
    // as a crash, even for exit code 0.
    if (!childClosed_ && !ended_) {
        ended_ = true;
        Send(EndedMessage("crashed", "the session's simulation stopped (" +
                                         SignalText(*exitStatus_) +
                                         "); reload the page for a new session"));
        ClosePage({websocket::close_code::internal_error, "the session stopped"});
    }
    childClosed_ = true;
    beast::error_code ignored;
    child_.close(ignored);
    if (Finished())
        server_.Finished(this);
    else
        server_.Quieter();
}

void PageSession::ReadChildHeader() {
    net::async_read(child_, net::buffer(header_),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) {  // the process ended: ChildExited says how
                            self->childEof_ = true;
                            return self->ChildGone();
                        }
                        FrameKind kind;
                        size_t size = 0;
                        // After a bad header there is no telling where the next frame starts, so
                        // the stream cannot be picked up again. The process is killed, and the
                        // usual path then reports its end to the page.
                        if (!ParseFrameHeader(self->header_, &kind, &size)) {
                            self->Log("a broken frame from the session's process: killed");
                            if (self->pid_ > 0) ::kill(self->pid_, SIGKILL);
                            self->childEof_ = true;
                            return self->ChildGone();
                        }
                        self->ReadChildBody(kind, size);
                    });
}

void PageSession::ReadChildBody(FrameKind kind, size_t size) {
    // Sized before the read, which fills the string in place and completes only when all `size`
    // bytes are there.
    body_.assign(size, '\0');
    net::async_read(
        child_, net::buffer(&body_[0], size),
        [self = shared_from_this(), kind](beast::error_code ec, size_t) {
            if (ec) {
                self->childEof_ = true;
                return self->ChildGone();
            }
            // The process may end its session itself (a run that cannot go on).
            if (kind == FrameKind::Text && self->body_.rfind("{\"type\":\"ended\"", 0) == 0)
                self->ended_ = true;
            self->Send(std::move(self->body_), kind == FrameKind::Binary);
            self->body_.clear();
            // Only now is the next header read, so one frame is in hand at a time and `header_`
            // and `body_` can be reused.
            self->ReadChildHeader();
        });
}

void PageSession::SendChild(const std::string& text) {
    if (!child_.is_open()) return;
    // Header and text are joined into one string, so a single write carries the whole frame.
    childWrites_.push_back(FrameHeader(FrameKind::Text, text.size()) + text);
    if (!childWriting_) WriteChildNext();
}

void PageSession::WriteChildNext() {
    if (childWrites_.empty() || !child_.is_open()) {
        childWriting_ = false;
        return;
    }
    childWriting_ = true;
    net::async_write(child_, net::buffer(childWrites_.front()),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                         // EndChild may have emptied the queue in the meantime, so there may be
                         // nothing to take off.
                         if (!self->childWrites_.empty()) self->childWrites_.pop_front();
                         // A failed write is not reported from here. The process's end also shows
                         // on the reading side and as SIGCHLD, and ChildGone tells the page.
                         if (ec) {
                             self->childWriting_ = false;
                             return;
                         }
                         self->WriteChildNext();
                     });
}

}  // namespace

// Parsed values go straight into `o`, which must still exist when the command line is parsed. The
// defaults in the help are whatever `o` holds at this point, so ServeOptions is the one place to
// change them.
void AddServeOptions(CLI::App& serve, ServeOptions& o) {
    serve.add_option("SCENARIO", o.scenario,
                     "a scenario that sets up the module, registry and panel and whose steps "
                     "each session runs first (default: the demo's module)");
    serve.add_option("--port", o.port, "the port to listen on; 0 picks a free one")
        ->check(CLI::Range(0u, 65535u))
        ->capture_default_str();
    serve
        .add_option("--host", o.host,
                    "the address to listen on; any but loopback lets whoever reaches it drive "
                    "the bench (with the address's token)")
        ->capture_default_str();
    serve.add_option("--sessions", o.sessions, "pages served at once; the next is told it is busy")
        ->check(CLI::Range(1u, 64u))
        ->capture_default_str();
    serve
        .add_option("--idle", o.idleSeconds,
                    "seconds a session lasts without a message from its page")
        ->check(CLI::Range(1.0, 86400.0))
        ->type_name("SECONDS")
        ->capture_default_str();
    serve.add_option("--seed", o.run.seed, "the panel's noise and outliers")
        ->type_name("N")
        ->capture_default_str();
    AddLimitOptions(serve, o.run.limits);
}

std::string ServeHelpFooter() {
    return R"(Prints the address to open, http://127.0.0.1:PORT/TOKEN/: the token is
random, and every page, asset and WebSocket request must carry it; a refused
request gets 403 and a line on standard error. Each page connection gets a
session of its own (a process with its own simulated system, on the virtual
clock, paced by the page's clock, within the run limits); at most --sessions
at once. A session ends when its page closes, after --idle seconds without a
message, or when the server stops (SIGINT, SIGTERM: every session is ended,
every process reaped, exit 0). Every limit of a run applies to each session;
the wall-clock limit is the most real time a session may last. Saving a
session in the page gives a scenario that plain `touchsim` replays with the
same samples, byte for byte. docs/live-bench.md says more.)";
}

int RunServer(const ServeOptions& options) {
    // A trial load whose result is dropped: a bad scenario is reported once, before the port is
    // opened, and not to each page later. Each session is then given the path.
    if (!options.scenario.empty()) {
        ScenarioLimits limits;
        limits.stepLimitMs = options.run.limits.StepMs();
        limits.maxSteps = options.run.limits.maxSteps;
        Scenario scenario;
        std::string error;
        if (!LoadScenario(options.scenario, limits, &scenario, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return kExitBadInput;
        }
    }
    ServeOptions resolved = options;
    if (!resolved.scenario.empty())
        resolved.scenario =
            std::filesystem::absolute(resolved.scenario).lexically_normal().string();
    // Writing to a page or process that has just gone raises SIGPIPE, which would end the whole
    // server. Ignored, it becomes an ordinary write error for that one session.
    std::signal(SIGPIPE, SIG_IGN);
    // One thread will run the loop, which the 1 tells the library. It is declared before the
    // server so that it is destroyed after it; handlers still queued at that point go with it.
    net::io_context io(1);
    Server server(io, resolved);
    std::string error;
    if (!server.Listen(&error)) {
        std::fprintf(stderr, "touchsim serve: %s\n", error.c_str());
        return kExitBadInput;
    }
    server.Start();
    // This form throws on a bad address, but Listen has already parsed the same text without an
    // error.
    const net::ip::address address = net::ip::make_address(resolved.host);
    if (!address.is_loopback())
        server.Log("listening on " + resolved.host +
                   ", not loopback: anyone who can reach this address and has its token can "
                   "drive the bench");
    std::printf("touchsim serve: open %s\n", server.Url().c_str());
    // Standard output may be a pipe and then is buffered. Flushing hands the address to whoever
    // started the server before the loop begins.
    std::fflush(stdout);
    // Returns once Quieter or the stop timer has stopped the loop.
    io.run();
    // Processes killed at the end of the grace are reaped here.
    while (::waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
    }
    server.Log("stopped");
    return kExitSuccess;
}

}  // namespace touchsim::serve
