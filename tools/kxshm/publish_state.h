// The publisher's own record of a management key: when a face last stopped being current, and
// every segment the publisher created for the key, with the id and change time the kernel gave it.
//
// It lives in a segment of mode 0600 under the management key plus c_StateKeyOffset that only the
// publishing user can attach (see PublisherLock). The record is written only while the key's lock
// is held. An entry is written before the segment it names is created (stage
// CREATING), so a publisher killed at any point leaves a record from which the next writer finds
// every segment it made and either links it (the management segment names it) or removes it.
#ifndef KXSHM_PUBLISH_STATE_H
#define KXSHM_PUBLISH_STATE_H

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "segment_identity.h"

namespace kxshm {

enum EntryStage : int32_t {
    STAGE_FREE = 0,
    STAGE_CREATING = 1,  // about to be created under key; shmid not known yet
    STAGE_UNLINKED = 2,  // created, not yet named by the management segment
    STAGE_LINKED = 3,    // named by the management segment (or the management segment itself)
    STAGE_RETIRING = 4,  // no longer named; removed once retireAtNs has passed
};

enum { POSITION_MANAGEMENT = -1 };

struct StateEntry {
    int32_t key;
    int32_t shmid;    // -1 while CREATING
    int64_t changed;  // shm_ctime the kernel reported after creation (or after our last IPC_SET)
    int64_t size;
    int32_t stage;
    int32_t position;    // group position of a face, POSITION_MANAGEMENT for the management segment
    int64_t since;       // wall-clock seconds when the entry was made
    int64_t retireAtNs;  // RETIRING: monotonic time after which no query can still read it
};

const int c_StateEntries = 1024;
const int c_StatePositions = 101;  // the places of the group list

// What the publisher knows of one group position: the group name the manifest gave (the stored
// name differs once a group grew into a new position) and whether the position was retired (its
// group grew away; the position keeps its keys for as long as hosts run, its segments are gone).
struct PositionRecord {
    char userName[32];
    int32_t used;
    int32_t retired;
};  // 201 live segments, as many retiring, and room to spare

struct StateRecord {
    char magic[8];
    int32_t key;
    int32_t version;
    int64_t lastSwitchNs;    // monotonic time of the last flag switch, 0 before the first
    int64_t leftGraceMs;     // grace period of the data in the faces the last publish left
    int64_t currentGraceMs;  // grace period of the data the last publish made current
    int64_t reserved[3];
    StateEntry entries[c_StateEntries];
    PositionRecord positions[c_StatePositions];
};

// A view of the record attached in this process.
class PublishState {
public:
    explicit PublishState(StateRecord* r = nullptr) : rec(r) {}
    bool valid() const { return rec != nullptr; }
    StateRecord* record() const { return rec; }

    // The entry of key in any stage but FREE, or null.
    StateEntry* Find(key_t key) const;
    // A new CREATING entry for a segment about to be created; null when the record is full.
    StateEntry* BeginCreate(key_t key, size_t size, int position);
    // The segment of a CREATING entry exists now: it becomes UNLINKED (or LINKED).
    void Created(StateEntry* e, const SegmentIdentity& id, EntryStage stage);
    // Records an existing segment (adopted, or whose mode was changed) as LINKED.
    StateEntry* Adopt(key_t key, const SegmentIdentity& id, int position);
    void SetStage(StateEntry* e, EntryStage stage);
    void Drop(StateEntry* e);
    // The position record of a group position (0 .. 100), or null outside that range.
    PositionRecord* Position(int position) const;
    void SetUserName(int position, const std::string& name);
    // The segment under the entry's key is the one recorded: same id, change time and size.
    static bool Matches(const StateEntry& e, const SegmentIdentity& id);

    template <class F>
    void ForEach(F f) const {
        for (StateEntry& e : rec->entries)
            if (e.stage != STAGE_FREE) f(e);
    }

private:
    StateRecord* rec;
};

}  // namespace kxshm

#endif  // KXSHM_PUBLISH_STATE_H
