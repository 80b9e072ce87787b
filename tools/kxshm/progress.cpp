// The progress line of long loads.
#include "progress.h"

#include <stdio.h>
#include <unistd.h>

namespace kxshm {
namespace {

int s_shown = -1;  // -1 unknown, 0 not a terminal, 1 a terminal
bool s_lineOpen = false;

bool OnTerminal() {
    if (s_shown < 0) s_shown = isatty(STDERR_FILENO) ? 1 : 0;
    return s_shown == 1;
}

}  // namespace

void ShowProgress(const std::string& text) {
    if (!OnTerminal()) return;
    fprintf(stderr, "\r\033[Kkxshm: %s", text.c_str());
    fflush(stderr);
    s_lineOpen = true;
}

void EndProgress() {
    if (!s_lineOpen) return;
    fprintf(stderr, "\r\033[K");
    fflush(stderr);
    s_lineOpen = false;
}

}  // namespace kxshm
