// Progress of long loads, shown on one rewritten line of standard error when it is a terminal and
// not shown at all otherwise (so pipes, logs and tests see only the final messages).
#ifndef KXSHM_PROGRESS_H
#define KXSHM_PROGRESS_H

#include <string>

namespace kxshm {

// Replaces the progress line by text (no-op unless standard error is a terminal).
void ShowProgress(const std::string& text);
// Clears the progress line, if one is shown.
void EndProgress();

}  // namespace kxshm

#endif  // KXSHM_PROGRESS_H
