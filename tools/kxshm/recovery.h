// Finishing or undoing what an interrupted writer of the key left, before the next one works.
//
// A writer records every segment before it creates it (see PublishState), so after a kill at any
// point the record tells: a segment CREATING whose key now holds a segment of ours, made after the
// entry and of its size, was made by that writer; a face is linked once the group list names its
// key. Linked segments are kept (the group list already leads queries to them); the management
// segment is kept (an empty one is a valid state); faces nothing names are removed.
#ifndef KXSHM_RECOVERY_H
#define KXSHM_RECOVERY_H

#include <sys/types.h>

#include "publish_state.h"

namespace kxshm {

// Runs under the lock; notes what it did on standard error under the command name what.
void RecoverInterrupted(PublishState& state, key_t mngKey, const char* what);

}  // namespace kxshm

#endif  // KXSHM_RECOVERY_H
