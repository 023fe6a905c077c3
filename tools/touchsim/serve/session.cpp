// session.cpp - the command line of a session's process, which the server
// starts for each page (and the session itself when it restarts).
#include "session.h"

#include <CLI/CLI.hpp>
#include <cstdio>

#include "cli/options.h"

namespace touchsim::serve {
namespace {

std::string Exact(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    return text;
}

}  // namespace

// Each name here must be one that AddSessionOptions or its AddLimitOptions registers, or the
// child's parse fails. The program itself is not among the words.
std::vector<std::string> SessionArguments(const SessionOptions& o) {
    const RunLimits& l = o.run.limits;
    std::vector<std::string> words = {"serve-session",
                                      "--fd",
                                      std::to_string(o.fd),
                                      "--id",
                                      std::to_string(o.id),
                                      "--seed",
                                      std::to_string(o.run.seed),
                                      "--step-limit",
                                      Exact(l.stepSeconds),
                                      "--run-limit",
                                      Exact(l.runSeconds),
                                      "--wall-limit",
                                      Exact(l.wallSeconds),
                                      "--max-events",
                                      std::to_string(l.maxEvents),
                                      "--max-steps",
                                      std::to_string(l.maxSteps),
                                      "--speed",
                                      Exact(o.speed)};
    // An empty scenario or home is left out, not passed as an empty word; the child then keeps the
    // "" its SessionOptions starts with.
    if (!o.scenario.empty()) words.insert(words.end(), {"--scenario", o.scenario});
    if (o.adopt) words.push_back("--adopt");
    if (!o.home.empty()) words.insert(words.end(), {"--home", o.home});
    return words;
}

// CLI11 keeps references to the fields of `o`, so it must outlive the parse. Only --fd is
// required; an option not given leaves its field as it was.
void AddSessionOptions(CLI::App& session, SessionOptions& o) {
    session.add_option("--fd", o.fd)->required();
    session.add_option("--id", o.id);
    session.add_option("--scenario", o.scenario);
    session.add_flag("--adopt", o.adopt);
    session.add_option("--home", o.home);
    session.add_option("--speed", o.speed)->check(CLI::Range(0.0, 1000.0));
    session.add_option("--seed", o.run.seed);
    AddLimitOptions(session, o.run.limits);
}

}  // namespace touchsim::serve
