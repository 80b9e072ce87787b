// The subcommands of kxshm. Each Add function registers one subcommand with its options on app;
// when the command line selects it, its callback runs and leaves the exit status in *status.
#ifndef KXSHM_COMMANDS_H
#define KXSHM_COMMANDS_H

namespace CLI {
class App;
}

namespace kxshm {

void AddPublish(CLI::App& app, int* status);
void AddQuery(CLI::App& app, int* status);
void AddInspect(CLI::App& app, int* status);
void AddCheck(CLI::App& app, int* status);
void AddRemove(CLI::App& app, int* status);
void AddTraceLevel(CLI::App& app, int* status);
void AddExport(CLI::App& app, int* status);
// "help [COMMAND]"; register it after the commands it describes.
void AddHelp(CLI::App& app, int* status);
// The top-level --version flag; *status becomes 3 when the library cannot be loaded or identified.
void AddVersion(CLI::App& app, int* status);

}  // namespace kxshm

#endif  // KXSHM_COMMANDS_H
