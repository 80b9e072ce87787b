// One line per stage of a writer's work (lock wait, group written, switch, grace wait), so that a
// publish run from cron or a script leaves a record of where it was. On a terminal the stage
// shows on the rewritten progress line instead; --quiet silences the lines (messages about
// problems are never silenced).
#ifndef KXSHM_STAGE_STATUS_H
#define KXSHM_STAGE_STATUS_H

#include <string>

namespace kxshm {

void SetStagesQuiet(bool quiet);
// "kxshm: <what>: <text>" on standard error when it is not a terminal (unless quiet).
void Stage(const std::string& what, const std::string& text);

}  // namespace kxshm

#endif  // KXSHM_STAGE_STATUS_H
