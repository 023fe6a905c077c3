// session.h - one page's session of the live bench: a child process of the
// server with its own simulated system, fed the page's checked messages
// over a socket pair (frames.h) and answering with what the driver
// delivers: its options and command line. live_session.h runs it.
#pragma once

#include <string>
#include <vector>

#include "run/run_options.h"

namespace CLI {
class App;
}

namespace touchsim::serve {

struct SessionOptions {
    int fd = 3;            // the socket to the server
    unsigned id = 0;       // the session's number, for messages
    std::string scenario;  // run first: the base of the session ("" for the default module)
    bool adopt = false;    // the scenario's folder is the session's own (after a restart)
    std::string home;      // where the session makes its folders ("" for $TMPDIR); the
                           // server makes one per session and removes it when it ends
    double speed = 0;      // the base's pace: 0 as fast as it runs, else times real time
    RunOptions run;        // seed and limits
};

// The command line that starts a session's process (after the program).
std::vector<std::string> SessionArguments(const SessionOptions& options);
// The hidden subcommand that reads it.
void AddSessionOptions(CLI::App& session, SessionOptions& options);

}  // namespace touchsim::serve
