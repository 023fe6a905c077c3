// command_absent.cpp - `touchsim serve` in a build without the live bench.
#include <CLI/CLI.hpp>
#include <cstdio>

#include "command.h"
#include "record/run_record.h"

namespace touchsim::serve {

std::function<int()> AddServeCommands(CLI::App& app) {
    CLI::App* serve = app.add_subcommand("serve", "the live bench (not in this build)");
    serve->allow_extras();
    return [serve] {
        if (!serve->parsed()) return -1;
        std::fprintf(stderr, "touchsim serve: this build has no live bench (a cross build)\n");
        return kExitBadInput;
    };
}

}  // namespace touchsim::serve
