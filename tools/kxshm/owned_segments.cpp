// Trust, creation, mode changes and removal of the publisher's own segments.
#include "owned_segments.h"

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <vector>

#include "face_check.h"

namespace kxshm {
namespace {

// A face that adoption may take over holds a data segment the checker reads without a fault, or
// nothing yet (all zero): anything else of the user's that a group record happens to name is left.
bool LooksLikeFace(int shmid) {
    // Attached read-only, since the segment may turn out to be someone else's; every path after a
    // successful attach reaches the shmdt below.
    void* p = shmat(shmid, nullptr, SHM_RDONLY);
    if (p == (void*)-1) return false;
    SegmentIdentity id;
    std::string err;
    bool ok = IdentifyId(shmid, &id, &err);
    const unsigned char* b = (const unsigned char*)p;
    // blank starts as ok, so a failed identification skips the scan, whose bound id.size would not
    // be filled. The scan stops at the first nonzero byte, and only a segment that is not all zero
    // goes through the face checker.
    bool blank = ok;
    for (size_t i = 0; blank && i < id.size; ++i) blank = b[i] == 0;
    if (ok && !blank) {
        FaceInfo info;
        std::vector<std::string> faults;
        ReadFace(kxq::SegmentView{b, id.size}, &info, &faults);
        ok = faults.empty() && !info.tables.empty();
    }
    shmdt(p);
    return ok;
}

}  // namespace

// Decides in order: a missing segment, then a recorded one that still matches, then adoption, then
// refusal. A reason from ForeignReason blocks both ways of being accepted, so adopt cannot
// override it.
TrustResult TrustSegment(PublishState& state, key_t key, size_t wantSize, bool adopt, int position, SegmentIdentity* id,
                         std::string* err) {
    bool missing = false;
    if (!IdentifyKey(key, id, &missing, err)) return missing ? TRUST_MISSING : TRUST_REFUSED;
    StateEntry* e = state.Find(key);
    size_t size = wantSize ? wantSize : (e ? (size_t)e->size : 0);
    std::string why = ForeignReason(*id, size);
    // Only a LINKED entry is accepted on its record alone; one still in another stage needs adopt
    // even when its identity matches.
    if (why.empty() && e && e->stage == STAGE_LINKED && PublishState::Matches(*e, *id)) return TRUST_OK;
    // The management segment has another layout than a face, so the content test is skipped for
    // it.
    if (why.empty() && adopt && position != POSITION_MANAGEMENT && !LooksLikeFace(id->shmid))
        why = "it does not hold a data segment";
    if (why.empty() && adopt) {
        if (!state.Adopt(key, *id, position)) {
            *err = "the state record is full";
            return TRUST_REFUSED;
        }
        return TRUST_OK;
    }
    if (why.empty())
        why = e ? "it is not the segment this publisher recorded (replaced, or its permissions changed by hand)"
                : "this publisher did not make it";
    *err = "the segment under key " + KeyText(key) + " (" + Describe(*id) + ") is not one of this publisher's: " + why +
           "; nothing was written" +
           (ForeignReason(*id, size).empty() && !adopt
                ? " (if it is yours and holds what it should, run again with --adopt)"
                : "");
    return TRUST_REFUSED;
}

// The entry is made before the segment, so an interruption between the two leaves a record naming
// the key rather than a segment nobody recorded.
bool CreateOwned(PublishState& state, key_t key, size_t size, int mode, int position, EntryStage stage,
                 KeyedSegment* seg, std::string* err) {
    StateEntry* e = state.BeginCreate(key, size, position);
    if (!e) {
        *err = "the state record of this key is full";
        return false;
    }
    if (!seg->Create(key, size, mode, err)) {
        // No segment was made here, so the entry would name nothing of ours and is taken back.
        state.Drop(e);
        return false;
    }
    SegmentIdentity id;
    if (!IdentifyId(seg->id(), &id, err)) return false;  // the entry stays CREATING; recovery finds it
    state.Created(e, id, stage);
    return true;
}

bool SetOwnedMode(PublishState& state, key_t key, int mode, std::string* err) {
    StateEntry* e = state.Find(key);
    // A negative shmid means the entry has no kernel id yet, so there is nothing to change.
    if (!e || e->shmid < 0) {
        *err = "key " + KeyText(key) + " is not recorded";
        return false;
    }
    struct shmid_ds ds;
    // IPC_SET takes owner, group and mode from the same structure, so it is filled with the
    // current values first and only the mode is altered.
    if (shmctl(e->shmid, IPC_STAT, &ds) != 0) {
        *err = "shmctl(IPC_STAT) key " + KeyText(key) + ": " + strerror(errno);
        return false;
    }
    // Only the low nine bits are replaced: a mode of 0600 set to 0444 becomes 0444, and bits above
    // 0777 are carried over on both sides.
    ds.shm_perm.mode = (unsigned short)((ds.shm_perm.mode & ~0777) | (mode & 0777));
    if (shmctl(e->shmid, IPC_SET, &ds) != 0) {
        *err = "shmctl(IPC_SET) key " + KeyText(key) + ": " + strerror(errno);
        return false;
    }
    // IPC_SET moves the segment's change time, so the identity is read again. With the old time
    // left in the entry, the publisher's own change would look like one made by hand.
    SegmentIdentity id;
    if (!IdentifyId(e->shmid, &id, err)) return false;
    e->changed = (int64_t)id.changed;
    return true;
}

// A segment that is not the recorded one is reported in *left and still counts as success, because
// the entry no longer describes what is under the key. When IPC_RMID fails the entry is kept, so
// the removal can be tried again.
bool RemoveOwned(PublishState& state, StateEntry* e, bool* removed, std::string* left, std::string* err) {
    *removed = false;
    left->clear();
    SegmentIdentity id;
    bool missing = false;
    std::string why;
    if (IdentifyKey(e->key, &id, &missing, &why)) {
        // Size 0 leaves the size out of this test; the comparison with the entry follows it.
        why = ForeignReason(id, 0);
        if (why.empty() && !(e->shmid >= 0 && PublishState::Matches(*e, id)))
            why = "it is not the segment this publisher recorded";
        if (!why.empty()) {
            *left = "the segment under key " + KeyText(e->key) + " (" + Describe(id) + "): " + why;
        } else if (shmctl(id.shmid, IPC_RMID, nullptr) != 0) {
            *err = "shmctl(IPC_RMID) key " + KeyText(e->key) + ": " + strerror(errno);
            return false;
        } else {
            *removed = true;
        }
    }
    // Dropped last, because the messages above still read e->key.
    state.Drop(e);
    return true;
}

}  // namespace kxshm
