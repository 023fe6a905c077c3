// server.h - `touchsim serve`: the live bench's web server.
//
// Serves the bench's page and its assets, and a WebSocket per open page;
// each page gets a session of its own, a child process with its own
// simulated system (session.h), which the server starts, feeds with the
// page's checked messages (protocol.h) and ends. Nobody else gets in: every
// request must carry the random token of the printed address in its path
// (/TOKEN/...), name this server in its Host header, and a WebSocket upgrade
// must come from this server's own page (Origin); a refused request gets 403
// and a line on standard error.
#pragma once

#include <string>

#include "run/run_options.h"

namespace CLI {
class App;
}

namespace touchsim::serve {

struct ServeOptions {
    std::string scenario;  // run first in every session; "" for the default module
    std::string host = "127.0.0.1";
    unsigned port = 0;         // 0: a free one
    unsigned sessions = 4;     // pages served at once
    double idleSeconds = 600;  // a session without a message from its page ends
    RunOptions run;            // seed and limits of every session
};

void AddServeOptions(CLI::App& serve, ServeOptions& options);
std::string ServeHelpFooter();

// Serves until SIGINT or SIGTERM; 0 then, 2 for bad usage (nothing served).
int RunServer(const ServeOptions& options);

}  // namespace touchsim::serve
