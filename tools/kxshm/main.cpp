// kxshm: publishes tables into System V shared memory for the query library, queries them through
// the library as a host does, and inspects, checks and removes what is published.
//
// Exit statuses: 0 done (query: rows found), 1 nothing found (query: no row matched; check:
// problems found; inspect, remove, trace-level: no management segment under the key), 2 bad
// usage or bad input, 3 failure.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <exception>

#include "commands.h"
#include "common.h"

int main(int argc, char** argv) {
    CLI::App app{
        "Publishes tables into shared memory for the KX_SHM0011 query library, and queries, "
        "inspects, checks and removes them."};
    app.name("kxshm");
    app.require_subcommand(1, 1);
    app.footer(
        "Exit status: 0 done (query: rows found), 1 nothing found (query: no match; check: problems),\n"
        "2 bad usage or bad input, 3 failure. Run 'kxshm help COMMAND' for the options of a command;\n"
        "man kxshm has the whole description.");
    int status = kxshm::KX_EXIT_OK;
    kxshm::AddPublish(app, &status);
    kxshm::AddQuery(app, &status);
    kxshm::AddInspect(app, &status);
    kxshm::AddCheck(app, &status);
    kxshm::AddRemove(app, &status);
    kxshm::AddTraceLevel(app, &status);
    kxshm::AddExport(app, &status);
    kxshm::AddHelp(app, &status);
    kxshm::AddVersion(app, &status);
    if (argc > 1 && argv[1][0] != '-') {
        bool known = false;
        for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->get_name() == argv[1];
        if (!known) {
            kxshm::Complain("usage", std::string("unknown command ") + argv[1]);
            fprintf(stderr, "Run 'kxshm --help' for usage.\n");
            return kxshm::KX_EXIT_USAGE;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {  // --help, --version
            int rc = app.exit(e);
            return rc == 0 ? status : rc;
        }
        std::vector<CLI::App*> chosen = app.get_subcommands();
        std::string what = chosen.empty() ? "usage" : chosen[0]->get_name();
        kxshm::Complain(what, e.what());
        fprintf(stderr, "Run 'kxshm%s --help' for usage.\n", chosen.empty() ? "" : (" " + what).c_str());
        return kxshm::KX_EXIT_USAGE;
    } catch (const std::exception& e) {
        kxshm::Complain("internal error", e.what());
        return kxshm::KX_EXIT_FAILED;
    }
    return status;
}
