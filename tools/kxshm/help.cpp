// kxshm help [COMMAND]: the usage of the tool, or of one command, on standard output.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <memory>

#include "commands.h"
#include "common.h"

namespace kxshm {
namespace {

int Run(CLI::App& app, const std::string& command) {
    if (command.empty()) {
        // app.help() would describe the selected subcommand, which is help itself.
        fputs(app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal).c_str(), stdout);
        return KX_EXIT_OK;
    }
    for (CLI::App* sub : app.get_subcommands({})) {
        if (sub->get_name() != command) continue;
        fputs(sub->help(app.get_name()).c_str(), stdout);
        return KX_EXIT_OK;
    }
    std::string names;
    for (CLI::App* sub : app.get_subcommands({})) names += (names.empty() ? "" : ", ") + sub->get_name();
    Complain("help", "unknown command " + command + "; the commands are " + names);
    return KX_EXIT_USAGE;
}

}  // namespace

void AddHelp(CLI::App& app, int* status) {
    auto command = std::make_shared<std::string>();
    CLI::App* sub = app.add_subcommand("help", "Show the usage of kxshm, or of one command: help [COMMAND]");
    sub->add_option("command", *command, "The command to describe");
    CLI::App* parent = &app;
    sub->callback([parent, command, status] { *status = Run(*parent, *command); });
}

}  // namespace kxshm
