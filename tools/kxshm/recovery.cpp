// Recovery of an interrupted writer from the state record and the group list.
#include "recovery.h"

#include <set>
#include <string>

#include "KX_SHMCOM.h"
#include "common.h"
#include "mng_view.h"
#include "owned_segments.h"

namespace kxshm {
namespace {

// A CREATING entry: the segment under its key is the one the writer made, if there is one that is
// ours, of the recorded size and no older than the entry (shm_ctime has whole seconds).
void ResolveCreating(PublishState& state, StateEntry* e) {
    SegmentIdentity id;
    bool missing = false;
    std::string err;
    bool made = IdentifyKey(e->key, &id, &missing, &err) && ForeignReason(id, (size_t)e->size).empty() &&
                (int64_t)id.changed >= e->since - 1;
    if (!made) {
        state.Drop(e);
        return;
    }
    state.Created(e, id, e->position == POSITION_MANAGEMENT ? STAGE_LINKED : STAGE_UNLINKED);
}

// Face keys the group list of the (trusted) management segment names.
std::set<key_t> LinkedKeys(PublishState& state, key_t mngKey) {
    std::set<key_t> keys;
    SegmentIdentity id;
    std::string err;
    if (TrustSegment(state, mngKey, (size_t)KX_MNG_LAYOUT_END, false, POSITION_MANAGEMENT, &id, &err) != TRUST_OK)
        return keys;
    KeyedSegment mng;
    bool missing = false;
    MngInfo info;
    if (!mng.Open(mngKey, &missing, &err) || !mng.Attach(false, &err) ||
        !ReadManagement(kxq::SegmentView{mng.data(), mng.size()}, &info, &err))
        return keys;
    for (const GroupRecord& g : info.groups) {
        keys.insert(g.keyA);
        keys.insert(g.keyB);
    }
    return keys;
}

}  // namespace

void RecoverInterrupted(PublishState& state, key_t mngKey, const char* what) {
    state.ForEach([&](StateEntry& e) {
        if (e.stage == STAGE_CREATING) ResolveCreating(state, &e);
    });
    std::set<key_t> linked;
    bool read = false;
    state.ForEach([&](StateEntry& e) {
        if (e.stage != STAGE_UNLINKED) return;
        if (!read) linked = LinkedKeys(state, mngKey);
        read = true;
        if (linked.count(e.key)) {
            state.SetStage(&e, STAGE_LINKED);
            return;
        }
        key_t k = e.key;
        bool removed = false;
        std::string left, err;
        if (!RemoveOwned(state, &e, &removed, &left, &err))
            Complain(what, "an interrupted publish left the segment under key " + KeyText(k) + ", which stays: " + err);
        else if (removed)
            Complain(what, "removed the segment under key " + KeyText(k) + " that an interrupted publish made");
    });
}

}  // namespace kxshm
