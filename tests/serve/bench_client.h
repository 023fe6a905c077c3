// The live bench as its tests meet it: `touchsim serve` in a process of its
// own on loopback, and a page's side of it (HTTP requests, a WebSocket;
// bench_client.cpp, through Boost.Beast), every wait bounded.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "touchsim_process.h"

namespace bench_test {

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
        // The server's and its sessions' folders go here, to be seen.
        std::filesystem::create_directories(Temporary());
        process_ = std::make_unique<touchsim_test::TouchsimProcess>(
            words, folder_ / "serve.out", folder_ / "serve.err",
            std::vector<std::string>{"TMPDIR=" + Temporary()});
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
    // Stopped, the server has left no folder behind.
    ~BenchServer() {
        Stop();
        EXPECT_TRUE(Leftovers().empty()) << "left behind: " << Leftovers().front() << "\n" << Log();
    }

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

    // The TMPDIR of the server and its sessions, and what is in it.
    std::string Temporary() const { return folder_ / "tmp"; }
    std::vector<std::string> Leftovers() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(Temporary(), ec))
            names.push_back(entry.path().filename().string());
        return names;
    }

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
HttpReply Get(const BenchServer& server, const std::string& target, const std::string& host = "");

// A page's WebSocket. Every wait ends at kPatience.
class PageSocket {
public:
    PageSocket();
    ~PageSocket();

    // The upgrade; the HTTP status of a refusal in `status` (101 when it went through).
    bool Connect(const BenchServer& server, const std::string& path = "",
                 std::optional<std::string> origin = std::nullopt, const std::string& host = "",
                 int* status = nullptr);
    void Send(const std::string& text, bool binary = false);
    void Send(const json& message) { Send(message.dump()); }
    // The next message (text as JSON; a binary one kept in Binary()); none
    // when the socket closed or nothing came in time.
    std::optional<json> Next(std::chrono::milliseconds wait = kPatience);
    // Messages until one of `type`; every message met is kept in Seen().
    std::optional<json> Until(const std::string& type, std::chrono::milliseconds wait = kPatience);

    const std::vector<json>& Seen() const { return seen_; }
    const std::string& Binary() const { return binary_; }
    bool Closed() const { return closed_; }
    int CloseCode() const { return closeCode_; }
    void Close();
    // Gone without a word, as a page whose tab was killed.
    void Drop();

private:
    struct Stream;
    std::unique_ptr<Stream> stream_;
    std::vector<json> seen_;
    std::string binary_;
    bool closed_ = false;
    int closeCode_ = 0;
};

}  // namespace bench_test
