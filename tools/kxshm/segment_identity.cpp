// Kernel facts about segments, and the test that a segment belongs to this user.
#include "segment_identity.h"

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "common.h"

namespace kxshm {

// Takes one snapshot; attachments and mode may change right after it. On failure id keeps its
// former content.
bool IdentifyId(int shmid, SegmentIdentity* id, std::string* err) {
    struct shmid_ds ds;
    if (shmctl(shmid, IPC_STAT, &ds) != 0) {
        *err = "shmctl(IPC_STAT) of segment id " + std::to_string(shmid) + ": " + strerror(errno);
        return false;
    }
    id->shmid = shmid;
    id->owner = ds.shm_perm.uid;
    id->creator = ds.shm_perm.cuid;
    // The kernel keeps status flags above the permission bits, such as the mark of a segment
    // awaiting removal; the mask turns 01600 into 0600.
    id->mode = ds.shm_perm.mode & 0777;
    id->size = ds.shm_segsz;
    id->changed = ds.shm_ctime;
    id->attached = (long)ds.shm_nattch;
    return true;
}

bool IdentifyKey(key_t key, SegmentIdentity* id, bool* missing, std::string* err) {
    *missing = false;
    // Without IPC_CREAT this only looks the key up, and size 0 accepts a segment of whatever size.
    int shmid = shmget(key, 0, 0);
    if (shmid < 0) {
        *missing = errno == ENOENT;
        *err =
            *missing ? "no segment under key " + KeyText(key) : "shmget key " + KeyText(key) + ": " + strerror(errno);
        return false;
    }
    // A segment removed between the two calls fails here with missing still false, so callers see
    // an error rather than an absent segment.
    return IdentifyId(shmid, id, err);
}

// Gives the first reason that applies. Group write is accepted: mode 0660 passes, 0666 does not.
std::string ForeignReason(const SegmentIdentity& id, size_t wantSize) {
    uid_t me = geteuid();
    if (id.owner != me) return "it belongs to uid " + std::to_string(id.owner);
    if (id.creator != me) return "it was created by uid " + std::to_string(id.creator);
    if (WorldWritable(id.mode)) return "every user may write it (mode " + ModeText(id.mode) + ")";
    if (wantSize && id.size != wantSize)
        return "it has " + std::to_string(id.size) + " bytes, not " + std::to_string(wantSize);
    return "";
}

std::string Describe(const SegmentIdentity& id) {
    return "id " + std::to_string(id.shmid) + ", owner uid " + std::to_string(id.owner) + ", mode " +
           ModeText(id.mode) + ", " + std::to_string(id.size) + " bytes";
}

}  // namespace kxshm
