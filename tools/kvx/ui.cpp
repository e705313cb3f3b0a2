// kvx ui's options, and the loading of the module that serves the page
// (ui_server.cpp). Only this subcommand loads it, so that the HTTP and TLS
// libraries cost nothing to every other command.
#include "ui.hpp"

#include <dlfcn.h>

#include <CLI/CLI.hpp>

#include "module.hpp"

namespace kvx::tool {

namespace {

using RunUi = int (*)(Options*, const UiOptions*);

int LoadAndRun(Options& o, const UiOptions& u) {
    const std::string path = BesideTool("kvx_ui.so");
    // Kept loaded to the end of the process: its server threads and
    // handlers live until then.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = ::dlerror();
        throw std::runtime_error("the web server module " + path + " does not load (" + (why ? why : "unknown") + ")");
    }
    auto run = reinterpret_cast<RunUi>(::dlsym(module, "kvx_ui_run"));
    if (!run) throw std::runtime_error("the web server module " + path + " has no entry point kvx_ui_run");
    return run(&o, &u);
}

}  // namespace

void AddUiCommand(CLI::App& app, Options& o, std::vector<SubcommandAction>& extras) {
    static UiOptions u;
    auto* ui = app.add_subcommand("ui", "the instrument in a web page on loopback (tree, entry, methods, trends, parameter sets), with an access token");
    OptionsWhenGiven(ui, [ui] {
        ui->add_option("--listen", u.listen, "ADDRESS:PORT to listen on (default 127.0.0.1:0, any free port); beyond loopback only with --tls-cert and --tls-key");
        ui->add_option("--tls-cert", u.tlsCert, "FILE: the server's certificate (PEM), for https");
        ui->add_option("--tls-key", u.tlsKey, "FILE: the server's private key (PEM)");
        ui->add_flag("--no-browser", u.noBrowser, "do not open a browser at a desktop");
    });
    extras.push_back({ui, [&o] { return LoadAndRun(o, u); }});
}

}  // namespace kvx::tool
