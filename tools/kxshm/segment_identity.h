// Who owns a System V segment and what it is, as the kernel reports it, and whether this process
// may treat it as one of its own.
//
// The tool writes, switches and removes only segments it can tell are its own: owned and created
// by the effective user, not writable by every user, of the size it expects, and (unless it is
// being adopted) carrying the id and change time that the publisher recorded when it made it.
#ifndef KXSHM_SEGMENT_IDENTITY_H
#define KXSHM_SEGMENT_IDENTITY_H

#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#include <string>

namespace kxshm {

struct SegmentIdentity {
    int shmid = -1;
    uid_t owner = 0, creator = 0;
    int mode = 0;  // permission bits
    size_t size = 0;
    time_t changed = 0;  // shm_ctime: creation or last IPC_SET
    long attached = 0;
};

// The identity of the segment under key; false when there is none (*missing) or it cannot be
// stat'ed (message in err).
bool IdentifyKey(key_t key, SegmentIdentity* id, bool* missing, std::string* err);
bool IdentifyId(int shmid, SegmentIdentity* id, std::string* err);

// Permission bits that let any user of the machine write.
inline bool WorldWritable(int mode) { return (mode & 0002) != 0; }

// Empty when the segment may be treated as this user's (owner and creator are the effective user,
// not world-writable, and of wantSize bytes when wantSize is not 0); else why not.
std::string ForeignReason(const SegmentIdentity& id, size_t wantSize);

// "id 123, owner uid 65534, mode 0666, 4096 bytes" for messages.
std::string Describe(const SegmentIdentity& id);

}  // namespace kxshm

#endif  // KXSHM_SEGMENT_IDENTITY_H
