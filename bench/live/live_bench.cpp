// live_bench - the live bench's speed as a page sees it: from a pointer
// event reaching the server to the delivered sample that reflects it
// reaching the page, against the floor of a perfect system (the sampling
// interval plus the driver's measurement time: an event just after a
// sample began waits for the next), and the CPU the server and the
// session's process take while a stroke is drawn at real time and while
// the page is idle.
//
//   build/bin/live_bench [--rate HZ] [--seconds S] [--idle S] [--interval MS]
//
// It starts `touchsim serve` on loopback, plays the page itself (a straight
// stroke at an even speed, a pointer event every 1/HZ s sent as it happens,
// as a browser's raw pointer updates are), and prints the figures. Not a
// test: the machine's load moves them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point t) {
    static const Clock::time_point origin = Clock::now();
    return std::chrono::duration<double, std::milli>(t - origin).count();
}

// User + system CPU of a process so far, in seconds.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field; ++i) {
        if (i == 14 || i == 15) ticks += std::stod(field);
        if (i == 15) break;
    }
    return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<pid_t> Children(pid_t pid) {
    std::vector<pid_t> children;
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                       "/children");
    for (pid_t child; list >> child;) children.push_back(child);
    return children;
}

double Percentile(std::vector<double> values, double fraction) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const size_t rank = static_cast<size_t>(std::ceil(fraction * values.size()));
    return values[std::min(values.size(), std::max<size_t>(rank, 1)) - 1];
}

struct Server {
    pid_t pid = -1;
    std::string host, port, token;
};

Server StartServer(const std::string& touchsim, const std::string& out) {
    Server s;
    std::vector<std::string> words = {touchsim, "serve", "--port", "0"};
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&s.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) s.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int i = 0; i < 1000 && s.pid > 0; ++i) {
        std::ifstream in(out);
        std::string line;
        if (std::getline(in, line) && line.find("open http://") != std::string::npos) {
            const std::string url = line.substr(line.find("http://") + 7);
            s.host = url.substr(0, url.find(':'));
            s.port = url.substr(url.find(':') + 1, url.find('/') - url.find(':') - 1);
            s.token = url.substr(url.find('/') + 1, url.size() - url.find('/') - 2);
            return s;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::fprintf(stderr, "live_bench: the server printed no address\n");
    std::exit(1);
}

struct Options {
    std::string touchsim = TOUCHSIM_PATH;
    double rate = 250;   // pointer events a second
    double seconds = 4;  // of drawing
    double idle = 4;     // seconds of idle page
    int interval = 0;    // "SamplingInterval" to set first (0: the session's own)
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const double value = std::atof(argv[i + 1]);
        if (name == "--rate")
            o.rate = value;
        else if (name == "--seconds")
            o.seconds = value;
        else if (name == "--idle")
            o.idle = value;
        else if (name == "--interval")
            o.interval = static_cast<int>(value);
        else if (name == "--touchsim")
            o.touchsim = argv[i + 1];
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = Parse(argc, argv);
    const std::string out = "/tmp/live_bench." + std::to_string(getpid()) + ".out";
    Server server = StartServer(options.touchsim, out);

    net::io_context io;
    websocket::stream<beast::tcp_stream> ws(io);
    beast::get_lowest_layer(ws).connect(tcp::endpoint(
        net::ip::make_address(server.host), static_cast<unsigned short>(std::stoi(server.port))));
    beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true));
    ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& r) {
        r.set(beast::http::field::origin, "http://" + server.host + ":" + server.port);
    }));
    ws.handshake(server.host + ":" + server.port, "/" + server.token + "/ws");
    ws.text(true);

    // The page's side on one thread of its own (a Beast stream takes one
    // read and one write at a time, from its own thread): everything it
    // gets, with when it got it; and what it sends, in order.
    std::mutex lock;
    std::vector<std::pair<double, json>> got;
    bool ready = false;
    beast::flat_buffer buffer;
    std::function<void()> read = [&] {
        ws.async_read(buffer, [&](beast::error_code ec, size_t) {
            if (ec) return;
            if (!ws.got_binary()) {
                const double at = Ms(Clock::now());
                json m = json::parse(beast::buffers_to_string(buffer.data()));
                std::lock_guard<std::mutex> hold(lock);
                if (m["type"] == "ready") ready = true;
                got.emplace_back(at, std::move(m));
            }
            buffer.consume(buffer.size());
            read();
        });
    };
    std::deque<std::string> outgoing;
    std::function<void()> write = [&] {
        ws.async_write(net::buffer(outgoing.front()), [&](beast::error_code ec, size_t) {
            outgoing.pop_front();
            if (!ec && !outgoing.empty()) write();
        });
    };
    const auto send = [&](json m) {
        m["t"] = m.contains("t") ? m["t"] : json(Ms(Clock::now()));
        net::post(io, [&, text = m.dump()] {
            outgoing.push_back(text);
            if (outgoing.size() == 1) write();
        });
    };
    auto work = net::make_work_guard(io);
    read();
    std::thread reader([&] { io.run(); });
    send({{"type", "hello"}, {"version", 1}});
    for (int i = 0; i < 2000; ++i) {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (ready) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (options.interval > 0) {
        send({{"type", "setting"}, {"name", "SamplingInterval"}, {"value", options.interval}});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const std::vector<pid_t> children = Children(server.pid);
    const pid_t session = children.empty() ? -1 : children.front();
    const auto cpu = [&] {
        return CpuSeconds(server.pid) + (session > 0 ? CpuSeconds(session) : 0);
    };

    // Idle: the page connected, nothing to do.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double idleCpu0 = cpu(), idleServer0 = CpuSeconds(server.pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(options.idle));
    const double idleCpu = cpu() - idleCpu0, idleServer = CpuSeconds(server.pid) - idleServer0;

    // A straight stroke at 100 px/s, an event every 1/rate s: x tells which
    // event a sample's stylus was at.
    struct Sent {
        double t;  // page time = the send time here
        double x;
    };
    std::vector<Sent> sent;
    const double period = 1000.0 / options.rate;
    const double cpu0 = cpu(), server0 = CpuSeconds(server.pid);
    const Clock::time_point start = Clock::now();
    const int events = static_cast<int>(options.seconds * options.rate);
    for (int i = 0; i <= events; ++i) {
        std::this_thread::sleep_until(start +
                                      std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double, std::milli>(i * period)));
        const double t = Ms(Clock::now());
        const double x = 50 + std::round(100.0 * i / options.rate * 1000) / 1000;
        const bool down = i < events;
        sent.push_back({t, x});
        send({{"type", "pointer"},
              {"t", t},
              {"events",
               json::array(
                   {{{"t", t}, {"x", x}, {"y", 240.5}, {"pressure", 0.6}, {"down", down}}})}});
    }
    const double drawSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double drawCpu = cpu() - cpu0, drawServer = CpuSeconds(server.pid) - server0;
    // A save ends the stroke: its figures give the driver's measurement
    // time (from the touch to its first sample).
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    send({{"type", "save"}});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Samples: when each came, and the event whose position it measured.
    std::vector<std::pair<double, size_t>> samples;  // arrival, index of the event measured
    double measureMs = NAN, intervalMs = NAN;
    {
        std::lock_guard<std::mutex> hold(lock);
        for (const auto& [at, m] : got) {
            if (m["type"] == "figures" && m["stroke"].is_array())
                for (const json& row : m["stroke"])
                    if (row["label"] == "latency_ms" && row["value"].is_number() &&
                        std::isnan(measureMs))
                        measureMs = row["value"].get<double>();
            if (m["type"] == "ready") intervalMs = m["sampling_interval_ms"].get<double>();
            if (m["type"] != "records") continue;
            for (const json& r : m["records"]) {
                if (r["type"] != "sample" || r["stylus"].is_null() || !(r["flags"].get<int>() & 2))
                    continue;
                const double x = r["stylus"]["x"].get<double>();
                const auto found = std::find_if(sent.begin(), sent.end(), [&](const Sent& s) {
                    return std::fabs(s.x - x) < 0.0005;
                });
                if (found != sent.end()) samples.emplace_back(at, found - sent.begin());
            }
        }
    }
    if (options.interval > 0) intervalMs = options.interval;
    // Each event: until the first sample that measured it or a later one came.
    std::vector<double> latencies;
    size_t next = 0;
    for (size_t e = 0; e + 1 < sent.size(); ++e) {
        while (next < samples.size() && samples[next].second < e) ++next;
        if (next == samples.size()) break;
        latencies.push_back(samples[next].first - sent[e].t);
    }
    net::post(io, [&] { ws.async_close(websocket::close_code::normal, [](beast::error_code) {}); });
    work.reset();
    reader.join();
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    std::remove(out.c_str());

    const double floor = intervalMs + measureMs;
    std::printf("live bench: a %g s stroke, %g pointer events a second (%zu events, %zu samples)\n",
                options.seconds, options.rate, sent.size(), samples.size());
    std::printf(
        "  latency, pointer event at the server -> its sample at the page: p50 %.1f ms, "
        "p95 %.1f ms, max %.1f ms\n",
        Percentile(latencies, 0.5), Percentile(latencies, 0.95), Percentile(latencies, 1.0));
    std::printf(
        "  floor: sampling interval %.0f ms + measurement %.3f ms = %.1f ms; goal p95 <= %.1f ms\n",
        intervalMs, measureMs, floor, floor + 5);
    std::printf(
        "  CPU drawing at 1x: %.1f %% of a core (server %.1f %%, session %.1f %%) over %.1f s\n",
        100 * drawCpu / drawSeconds, 100 * drawServer / drawSeconds,
        100 * (drawCpu - drawServer) / drawSeconds, drawSeconds);
    std::printf("  CPU idle: %.2f %% of a core (server %.2f %%) over %.1f s\n",
                100 * idleCpu / options.idle, 100 * idleServer / options.idle, options.idle);
    return 0;
}
