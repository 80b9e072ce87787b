// Entries of the publisher's state record. Each entry is filled before its stage is stored, so a
// publisher killed half-way through writing one leaves it FREE or complete.
#include "publish_state.h"

#include <string.h>
#include <time.h>

namespace kxshm {
namespace {

// Keeps the segment entries and position names of the state record. An entry goes from BeginCreate
// to Created and through later stages until Drop frees its slot. Stages are stored with release
// order after the other fields, which is what keeps a half-filled entry looking FREE.
void StoreStage(StateEntry* e, int32_t stage) { __atomic_store_n(&e->stage, stage, __ATOMIC_RELEASE); }

}  // namespace

StateEntry* PublishState::Find(key_t key) const {
    // The stage is tested too because Drop leaves the old key in place.
    for (StateEntry& e : rec->entries)
        if (e.stage != STAGE_FREE && e.key == (int32_t)key) return &e;
    return nullptr;
}

StateEntry* PublishState::BeginCreate(key_t key, size_t size, int position) {
    for (StateEntry& e : rec->entries) {
        if (e.stage != STAGE_FREE) continue;
        e.key = (int32_t)key;
        // No real segment has id -1, so Matches fails until Created fills it in.
        e.shmid = -1;
        e.changed = 0;
        e.size = (int64_t)size;
        e.position = position;
        e.since = (int64_t)time(nullptr);
        e.retireAtNs = 0;
        StoreStage(&e, STAGE_CREATING);
        return &e;
    }
    return nullptr;
}

void PublishState::Created(StateEntry* e, const SegmentIdentity& id, EntryStage stage) {
    e->shmid = id.shmid;
    e->changed = (int64_t)id.changed;
    e->size = (int64_t)id.size;
    StoreStage(e, stage);
}

StateEntry* PublishState::Adopt(key_t key, const SegmentIdentity& id, int position) {
    // Dropping first keeps one entry per key and frees a slot even when the record is full.
    if (StateEntry* old = Find(key)) Drop(old);
    StateEntry* e = BeginCreate(key, id.size, position);
    if (e) Created(e, id, STAGE_LINKED);
    return e;
}

void PublishState::SetStage(StateEntry* e, EntryStage stage) { StoreStage(e, stage); }

void PublishState::Drop(StateEntry* e) { StoreStage(e, STAGE_FREE); }

PositionRecord* PublishState::Position(int position) const {
    // Out-of-range values such as -1 for "not grown" give null, which callers test.
    return position >= 0 && position < c_StatePositions ? &rec->positions[position] : nullptr;
}

void PublishState::SetUserName(int position, const std::string& name) {
    PositionRecord* p = Position(position);
    if (!p) return;
    memset(p->userName, 0, sizeof p->userName);
    // Cuts to 31 bytes, keeping the final zero.
    memcpy(p->userName, name.data(), name.size() < sizeof p->userName ? name.size() : sizeof p->userName - 1);
    p->retired = 0;
    p->used = 1;
}

bool PublishState::Matches(const StateEntry& e, const SegmentIdentity& id) {
    return e.shmid == id.shmid && e.changed == (int64_t)id.changed && e.size == (int64_t)id.size;
}

}  // namespace kxshm
