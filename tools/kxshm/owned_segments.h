// Segments the publisher may write, switch and remove: those it created (recorded in its state
// record with the id, change time and size the kernel gave them) and those a writer adopted
// explicitly (--adopt: owned and created by the effective user, not world-writable, of the
// expected size). Anything else under a key of ours is refused, never written or removed.
#ifndef KXSHM_OWNED_SEGMENTS_H
#define KXSHM_OWNED_SEGMENTS_H

#include <stddef.h>
#include <sys/types.h>

#include <string>

#include "common.h"
#include "publish_state.h"
#include "segment_identity.h"

namespace kxshm {

enum TrustResult { TRUST_OK, TRUST_MISSING, TRUST_REFUSED };

// Whether the segment under key is ours (recorded and unchanged, or adopted now when adopt is set;
// wantSize 0 takes the recorded size, or any size on adoption). Fills *id when it exists. On
// TRUST_REFUSED *err says why and what to do.
TrustResult TrustSegment(PublishState& state, key_t key, size_t wantSize, bool adopt, int position, SegmentIdentity* id,
                         std::string* err);

// Creates a segment under key for the publisher: the state record names it (stage CREATING)
// before it is made, then records its id as stage. seg is left open (not attached).
bool CreateOwned(PublishState& state, key_t key, size_t size, int mode, int position, EntryStage stage,
                 KeyedSegment* seg, std::string* err);

// Sets the permission bits of a recorded segment and records its new change time. False with a
// message (the segment keeps its mode).
bool SetOwnedMode(PublishState& state, key_t key, int mode, std::string* err);

// Removes the recorded segment of entry e when the segment under its key is still that one, and
// drops the entry. *removed tells whether a segment went; *left names a segment now under the key
// that is not the recorded one (and stays). False with a message when IPC_RMID fails.
bool RemoveOwned(PublishState& state, StateEntry* e, bool* removed, std::string* left, std::string* err);

}  // namespace kxshm

#endif  // KXSHM_OWNED_SEGMENTS_H
