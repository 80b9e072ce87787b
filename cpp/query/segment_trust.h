// The owner check on attached segments, off unless "KX_SegmentOwners" names whose segments to use.
//
// The library finds its segments by key, and any local user may create a segment under a key
// before the loader does and so serve forged rows to every host. An operator who sets
// "KX_SegmentOwners" to a comma-separated list of user names and numeric user ids (blanks around
// the entries are ignored) makes every attach accept only a segment whose owner and creator are
// both listed and which neither its group nor others may write. Unset or empty, the check is off.
// The creator is checked too, because the creator of a segment may hand its ownership to any user
// and keeps the right to change its permissions.
//
// No state: the setting is read on each attach (attaches happen once per segment and process).
// Thread safety: callable from any thread; the object passed is used by this call alone.
#ifndef KX_SEGMENT_TRUST_H
#define KX_SEGMENT_TRUST_H

#include <sys/ipc.h>
#include <sys/types.h>

#include "query/query_call.h"
#include "sharedmemory_cls.h"

namespace kxq {

// True when the setting's value cOwners (null: unset) accepts a segment with these permissions:
// the check is off, or the owner and the creator are listed and no group or other write bit is set.
bool OwnersAccept(const char* cOwners, const struct ipc_perm& perm);

// Checks the segment obj has just attached under key. When it is refused, detaches obj, writes one
// level-0 line naming the key, owner, creator and mode, and returns false. A segment whose
// permissions cannot be read is refused whenever the check is on.
bool AcceptAttachedSegment(const CallIdentity& id, CLSSharedMemory& obj, key_t key);

}  // namespace kxq

#endif  // KX_SEGMENT_TRUST_H
