// The live bench as its tests meet it: `touchsim serve` in a process of its
// own on loopback, and a page's side of it (HTTP requests, a WebSocket)
// through Boost.Beast, every wait bounded.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "touchsim_process.h"

namespace bench_test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using namespace std::chrono_literals;

// A whole wait of a test; nothing in these tests should take a tenth of it.
constexpr auto kPatience = 20s;

// touchsim serve --port 0 with the arguments given, until the test ends.
class BenchServer {
public:
    explicit BenchServer(std::vector<std::string> args = {}) {
        std::vector<std::string> words = {"serve", "--port", "0"};
        words.insert(words.end(), args.begin(), args.end());
        process_ = std::make_unique<touchsim_test::TouchsimProcess>(words, folder_ / "serve.out",
                                                                    folder_ / "serve.err");
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (std::chrono::steady_clock::now() < until && process_->Running()) {
            const std::string out = touchsim_test::ReadFile(folder_ / "serve.out");
            const size_t at = out.find("open http://");
            if (at != std::string::npos && out.find('\n', at) != std::string::npos) {
                url_ = out.substr(at + 5, out.find('\n', at) - at - 5);
                break;
            }
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_FALSE(url_.empty()) << "no address printed: " << Log();
        // http://127.0.0.1:PORT/TOKEN/
        const size_t hostStart = url_.find("//") + 2;
        const size_t colon = url_.find(':', hostStart);
        const size_t slash = url_.find('/', colon);
        host_ = url_.substr(hostStart, colon - hostStart);
        port_ = url_.substr(colon + 1, slash - colon - 1);
        token_ = url_.substr(slash + 1, url_.size() - slash - 2);
    }
    ~BenchServer() { Stop(); }

    const std::string& Url() const { return url_; }
    const std::string& Host() const { return host_; }
    const std::string& Port() const { return port_; }
    const std::string& Token() const { return token_; }
    std::string HostHeader() const { return host_ + ":" + port_; }
    std::string Origin() const { return "http://" + HostHeader(); }
    std::string Log() const { return touchsim_test::ReadFile(folder_ / "serve.err"); }
    bool Running() { return process_ && process_->Running(); }
    pid_t Pid() const { return process_ ? process_->Pid() : -1; }
    const touchsim_test::ScratchFolder& Folder() const { return folder_; }

    // The server's session processes now.
    std::vector<pid_t> Children() const {
        std::vector<pid_t> children;
        const std::string tasks = "/proc/" + std::to_string(Pid()) + "/task";
        std::error_code ec;
        for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
            std::istringstream list(touchsim_test::ReadFile(task.path().string() + "/children"));
            for (pid_t pid; list >> pid;) children.push_back(pid);
        }
        return children;
    }
    // Waits until `done` holds, at most kPatience.
    template <typename Done>
    static bool Eventually(Done done) {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // SIGTERM, and the exit code (as TouchsimProcess::Wait gives it).
    int Stop() {
        if (!process_) return status_;
        process_->Kill(SIGTERM);
        const bool ended = Eventually([&] { return !process_->Running(); });
        if (!ended) process_->Kill(SIGKILL);
        status_ = process_->Wait();
        process_.reset();
        return status_;
    }

private:
    touchsim_test::ScratchFolder folder_;
    std::unique_ptr<touchsim_test::TouchsimProcess> process_;
    std::string url_, host_, port_, token_;
    int status_ = -1;
};

struct HttpReply {
    int status = 0;
    std::string body;
};

// One GET, with the Host header given ("" for the server's own).
inline HttpReply Get(const BenchServer& server, const std::string& target,
                     const std::string& host = "") {
    net::io_context io;
    beast::tcp_stream stream(io);
    HttpReply reply;
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, host.empty() ? server.HostHeader() : host);
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    stream.expires_after(kPatience);
    stream.async_connect(tcp::endpoint(net::ip::make_address(server.Host()),
                                       static_cast<unsigned short>(std::stoi(server.Port()))),
                         [&](beast::error_code ec) {
                             if (ec) return;
                             http::async_write(stream, request, [&](beast::error_code ec, size_t) {
                                 if (ec) return;
                                 http::async_read(stream, buffer, response,
                                                  [&](beast::error_code ec, size_t) {
                                                      if (ec) return;
                                                      reply.status = response.result_int();
                                                      reply.body = response.body();
                                                  });
                             });
                         });
    io.run();
    return reply;
}

// A page's WebSocket. Every wait ends at kPatience.
class PageSocket {
public:
    PageSocket() : ws_(io_) {}

    // The upgrade; the HTTP status of a refusal in `status` (101 when it went through).
    bool Connect(const BenchServer& server, const std::string& path = "",
                 std::optional<std::string> origin = std::nullopt, const std::string& host = "",
                 int* status = nullptr) {
        const std::string target = path.empty() ? "/" + server.Token() + "/ws" : path;
        const std::string originValue = origin ? *origin : server.Origin();
        const std::string hostValue = host.empty() ? server.HostHeader() : host;
        websocket::response_type response;
        ws_.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
            if (!originValue.empty()) request.set(http::field::origin, originValue);
        }));
        ws_.read_message_max(0);
        bool ok = false;
        beast::get_lowest_layer(ws_).expires_after(kPatience);
        beast::get_lowest_layer(ws_).async_connect(
            tcp::endpoint(net::ip::make_address(server.Host()),
                          static_cast<unsigned short>(std::stoi(server.Port()))),
            [&](beast::error_code ec) {
                if (ec) return;
                ws_.async_handshake(response, hostValue, target,
                                    [&](beast::error_code ec) { ok = !ec; });
            });
        io_.run();
        io_.restart();
        beast::get_lowest_layer(ws_).expires_never();
        if (status) *status = response.result_int();
        return ok;
    }

    void Send(const std::string& text, bool binary = false) {
        ws_.binary(binary);
        beast::error_code result;
        ws_.async_write(net::buffer(text), [&](beast::error_code ec, size_t) { result = ec; });
        io_.run_for(kPatience);
        io_.restart();
        EXPECT_FALSE(result) << "send: " << result.message();
    }
    void Send(const json& message) { Send(message.dump()); }

    // The next message (text as JSON; a binary one kept in Binary()); none
    // when the socket closed or nothing came in time.
    std::optional<json> Next(std::chrono::milliseconds wait = kPatience) {
        if (closed_) return std::nullopt;
        bool done = false;
        beast::error_code result;
        buffer_.consume(buffer_.size());
        ws_.async_read(buffer_, [&](beast::error_code ec, size_t) {
            done = true;
            result = ec;
        });
        io_.run_for(wait);
        if (!done) {
            beast::get_lowest_layer(ws_).cancel();
            io_.run_for(1s);
            closed_ = true;
        }
        io_.restart();
        if (result || !done) {
            closed_ = true;
            if (result == websocket::error::closed) closeCode_ = ws_.reason().code;
            return std::nullopt;
        }
        const std::string text = beast::buffers_to_string(buffer_.data());
        if (ws_.got_binary()) {
            binary_ = text;
            return json{{"type", "<binary>"}, {"bytes", text.size()}};
        }
        return json::parse(text);
    }

    // Messages until one of `type`; every message met is kept in Seen().
    std::optional<json> Until(const std::string& type, std::chrono::milliseconds wait = kPatience) {
        const auto end = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < end) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            std::optional<json> m = Next(std::max(left, 1ms));
            if (!m) return std::nullopt;
            seen_.push_back(*m);
            if ((*m)["type"] == type) return m;
        }
        return std::nullopt;
    }

    const std::vector<json>& Seen() const { return seen_; }
    const std::string& Binary() const { return binary_; }
    bool Closed() const { return closed_; }
    int CloseCode() const { return closeCode_; }

    void Close() {
        beast::error_code ignored;
        ws_.async_close(websocket::close_code::normal, [&](beast::error_code) {});
        io_.run_for(kPatience);
        io_.restart();
        closed_ = true;
    }
    // Gone without a word, as a page whose tab was killed.
    void Drop() {
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        closed_ = true;
    }

private:
    net::io_context io_;
    websocket::stream<beast::tcp_stream> ws_;
    beast::flat_buffer buffer_;
    std::vector<json> seen_;
    std::string binary_;
    bool closed_ = false;
    int closeCode_ = 0;
};

}  // namespace bench_test
