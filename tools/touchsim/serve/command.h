// command.h - `touchsim serve` and the hidden command of a session's
// process, added to the simulator's command line. A build without the live
// bench (a cross build, which has no web server library for its target)
// adds a `serve` that says so.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace touchsim::serve {

// Adds the commands; after the parse, the result runs whichever was given
// and returns its exit code, or -1 when neither was.
std::function<int()> AddServeCommands(CLI::App& app);

}  // namespace touchsim::serve
