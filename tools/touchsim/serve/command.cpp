// command.cpp - the live bench's commands.
#include "command.h"

#include <CLI/CLI.hpp>
#include <memory>

#include "live_session.h"
#include "server.h"
#include "session.h"

namespace touchsim::serve {

std::function<int()> AddServeCommands(CLI::App& app) {
    auto serveOptions = std::make_shared<ServeOptions>();
    // A live session lasts as long as its page uses it: hours, not a batch run's minutes.
    serveOptions->run.limits.wallSeconds = 4 * 3600;
    CLI::App* serve = app.add_subcommand(
        "serve",
        "the live bench: a web page on which to draw on the simulated panel and watch "
        "what the driver delivers (touchsim serve --help)");
    AddServeOptions(*serve, *serveOptions);
    serve->footer(ServeHelpFooter());
    auto sessionOptions = std::make_shared<SessionOptions>();
    CLI::App* session = app.add_subcommand("serve-session", "one page's session of the live bench");
    session->group("");  // started by `serve` only
    AddSessionOptions(*session, *sessionOptions);
    return [serve, session, serveOptions, sessionOptions] {
        if (serve->parsed()) return RunServer(*serveOptions);
        if (session->parsed()) return RunLiveSession(*sessionOptions);
        return -1;
    };
}

}  // namespace touchsim::serve
