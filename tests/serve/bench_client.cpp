// bench_client.cpp - a page's side of the live bench through Boost.Beast:
// every operation asynchronous, run for at most the test's patience.
#include "bench_client.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace bench_test {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// The printed host is parsed as a numeric address, with no name lookup; make_address and stoi
// throw on text they cannot read.
tcp::endpoint EndpointOf(const BenchServer& server) {
    return tcp::endpoint(net::ip::make_address(server.Host()),
                         static_cast<unsigned short>(std::stoi(server.Port())));
}

}  // namespace

// One GET, with the Host header given ("" for the server's own).
HttpReply Get(const BenchServer& server, const std::string& target, const std::string& host) {
    net::io_context io;
    beast::tcp_stream stream(io);
    HttpReply reply;
    http::request<http::empty_body> request{http::verb::get, target, 11};
    request.set(http::field::host, host.empty() ? server.HostHeader() : host);
    http::response<http::string_body> response;
    beast::flat_buffer buffer;
    // One deadline covers the connect, the write and the read together, so io.run() below ends
    // even against a server that never answers.
    stream.expires_after(kPatience);
    // Each step starts the next from its handler. An error starts nothing more, so run() is out of
    // work and the reply keeps status 0, which callers read as "no answer". The handlers refer to
    // locals, which is sound because run() returns only when none is left.
    stream.async_connect(EndpointOf(server), [&](beast::error_code ec) {
        if (ec) return;
        http::async_write(stream, request, [&](beast::error_code ec, size_t) {
            if (ec) return;
            http::async_read(stream, buffer, response, [&](beast::error_code ec, size_t) {
                if (ec) return;
                reply.status = response.result_int();
                reply.body = response.body();
            });
        });
    });
    io.run();
    return reply;
}

struct PageSocket::Stream {
    // The context comes first because ws is built on it and, members being destroyed in reverse,
    // must be gone before it.
    net::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
    beast::flat_buffer buffer;
};

PageSocket::PageSocket() : stream_(std::make_unique<Stream>()) {}
// Defined here, where Stream is complete, as unique_ptr needs to delete it.
PageSocket::~PageSocket() = default;

bool PageSocket::Connect(const BenchServer& server, const std::string& path,
                         std::optional<std::string> origin, const std::string& host, int* status) {
    auto& ws = stream_->ws;
    const std::string target = path.empty() ? "/" + server.Token() + "/ws" : path;
    // No origin given means the server's own; an empty string means that the header is left out
    // altogether.
    const std::string originValue = origin ? *origin : server.Origin();
    const std::string hostValue = host.empty() ? server.HostHeader() : host;
    websocket::response_type response;
    ws.set_option(websocket::stream_base::decorator([originValue](websocket::request_type& r) {
        if (!originValue.empty()) r.set(http::field::origin, originValue);
    }));
    // Zero lifts Beast's limit on incoming messages, so a large saved archive is not cut off.
    ws.read_message_max(0);
    bool ok = false;
    beast::get_lowest_layer(ws).expires_after(kPatience);
    beast::get_lowest_layer(ws).async_connect(EndpointOf(server), [&](beast::error_code ec) {
        if (ec) return;
        ws.async_handshake(response, hostValue, target, [&](beast::error_code ec) { ok = !ec; });
    });
    stream_->io.run();
    // A context that ran out of work counts as stopped; without restart() the next run_for would
    // return at once and do nothing.
    stream_->io.restart();
    // The stream's deadline would otherwise still be running during later reads and writes, which
    // are bounded by run_for instead.
    beast::get_lowest_layer(ws).expires_never();
    if (status) *status = response.result_int();
    return ok;
}

void PageSocket::Send(const std::string& text, bool binary) {
    auto& ws = stream_->ws;
    // The kind stays set on the stream, so it is set anew for each message.
    ws.binary(binary);
    beast::error_code result;
    ws.async_write(net::buffer(text), [&](beast::error_code ec, size_t) { result = ec; });
    stream_->io.run_for(kPatience);
    stream_->io.restart();
    EXPECT_FALSE(result) << "send: " << result.message();
}

std::optional<json> PageSocket::Next(std::chrono::milliseconds wait) {
    if (closed_) return std::nullopt;
    auto& ws = stream_->ws;
    auto& buffer = stream_->buffer;
    bool done = false;
    beast::error_code result;
    // async_read appends to the buffer, so the last message has to go first.
    buffer.consume(buffer.size());
    ws.async_read(buffer, [&](beast::error_code ec, size_t) {
        done = true;
        result = ec;
    });
    stream_->io.run_for(wait);
    if (!done) {
        // The pending handler refers to done and result on this frame. Cancelling and running the
        // context once more lets it finish before they go. A socket that timed out counts as
        // closed from then on.
        beast::get_lowest_layer(ws).cancel();
        stream_->io.run_for(1s);
        closed_ = true;
    }
    stream_->io.restart();
    if (result || !done) {
        closed_ = true;
        // Only a WebSocket close carries a code; after a broken connection closeCode_ stays 0.
        if (result == websocket::error::closed) closeCode_ = ws.reason().code;
        return std::nullopt;
    }
    const std::string text = beast::buffers_to_string(buffer.data());
    if (ws.got_binary()) {
        binary_ = text;
        // A made-up type lets Until("<binary>") wait for binary messages as for others.
        return json{{"type", "<binary>"}, {"bytes", text.size()}};
    }
    return json::parse(text);
}

std::optional<json> PageSocket::Until(const std::string& type, std::chrono::milliseconds wait) {
    const auto end = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        // All reads share one deadline. The time left is cut to whole milliseconds and may come to
        // 0, hence the floor of 1ms.
        std::optional<json> m = Next(std::max(left, 1ms));
        if (!m) return std::nullopt;
        seen_.push_back(*m);
        if ((*m)["type"] == type) return m;
    }
    return std::nullopt;
}

void PageSocket::Close() {
    // Sends the close frame and waits for the server's answer, whose result does not matter here.
    stream_->ws.async_close(websocket::close_code::normal, [](beast::error_code) {});
    stream_->io.run_for(kPatience);
    stream_->io.restart();
    closed_ = true;
}

void PageSocket::Drop() {
    beast::error_code ignored;
    // Closes the TCP socket under the WebSocket, so no close frame is sent.
    beast::get_lowest_layer(stream_->ws).socket().close(ignored);
    closed_ = true;
}

}  // namespace bench_test
