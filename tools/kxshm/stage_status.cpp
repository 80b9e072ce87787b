// Stage lines on standard error, or the progress line on a terminal.
#include "stage_status.h"

#include <stdio.h>
#include <unistd.h>

#include "progress.h"

namespace kxshm {
namespace {

bool s_quiet = false;

}  // namespace

void SetStagesQuiet(bool quiet) { s_quiet = quiet; }

void Stage(const std::string& what, const std::string& text) {
    if (isatty(STDERR_FILENO)) {
        ShowProgress(what + ": " + text);
        return;
    }
    if (!s_quiet) fprintf(stderr, "kxshm: %s: %s\n", what.c_str(), text.c_str());
}

}  // namespace kxshm
