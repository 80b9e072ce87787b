// kxshm remove: removes every segment of a management key that the publisher made (both faces of
// each group, the management segment, segments still retiring), then the key's lock and state
// record. Segments under the key that are not the publisher's are named and left. Queries that hold them attached keep
// reading them until they detach; the kernel frees them then.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <memory>

#include "KX_SHMCOM.h"
#include "commands.h"
#include "common.h"
#include "key_option.h"
#include "mng_view.h"
#include "owned_segments.h"
#include "publish_lock.h"
#include "recovery.h"

namespace kxshm {
namespace {

struct RemoveArgs {
    std::string key, lockDir;
    bool adopt = false;
    bool force = false;
};

// The segments the group list names that no publisher recorded: removed only with --adopt when
// they are this user's; otherwise named and left.
void RemoveUnrecorded(const MngInfo& info, PublishState& state, bool adopt, int* removed, int* left) {
    for (const GroupRecord& g : info.groups) {
        for (key_t k : {g.keyA, g.keyB}) {
            if (state.Find(k)) continue;
            SegmentIdentity id;
            std::string err;
            TrustResult t = TrustSegment(state, k, 0, adopt, g.position, &id, &err);
            if (t == TRUST_MISSING) continue;
            bool gone = false;
            std::string other;
            StateEntry* e = t == TRUST_OK ? state.Find(k) : nullptr;
            if (e && RemoveOwned(state, e, &gone, &other, &err) && gone) {
                ++*removed;
            } else {
                Complain("remove", "left the segment under key " + KeyText(k) + " of group " + g.name + ": " + err);
                ++*left;
            }
        }
    }
}

// Hosts keep their attachments for as long as they run and go on reading removed segments without
// an error, so remove refuses while any segment of the key is attached.
bool RefuseAttached(PublishState& state, key_t key) {
    int segments = 0;
    long attachments = 0;
    state.ForEach([&](StateEntry& e) {
        SegmentIdentity id;
        std::string err;
        if (e.shmid >= 0 && IdentifyId(e.shmid, &id, &err) && PublishState::Matches(e, id) && id.attached > 0) {
            ++segments;
            attachments += id.attached;
        }
    });
    if (!segments) return false;
    Complain("remove", std::to_string(segments) + " segments of key " + KeyText(key) + " are attached (" +
                           std::to_string(attachments) +
                           " attachments): running hosts would go on reading them; stop them first, or use --force");
    return true;
}

int Run(const RemoveArgs& a) {
    key_t key;
    std::string err;
    if (!ResolveKey(a.key, &key, &err)) {
        Complain("remove", err);
        return KX_EXIT_USAGE;
    }
    PublisherLock lock("remove");
    if (!lock.Acquire(key, true, &err)) {
        Complain("remove", err);
        return KX_EXIT_FAILED;
    }
    PublishState& state = lock.state();
    RecoverInterrupted(state, key, "remove");
    SegmentIdentity id;
    TrustResult t = TrustSegment(state, key, (size_t)KX_MNG_LAYOUT_END, a.adopt, POSITION_MANAGEMENT, &id, &err);
    if (t == TRUST_REFUSED) {
        Complain("remove", err + "; nothing removed");
        return KX_EXIT_FAILED;
    }
    MngInfo info;
    if (t == TRUST_OK) {
        KeyedSegment mng;
        int status = KX_EXIT_OK;
        if (!OpenPublished("remove", key, false, &mng, &info, &status)) return status;
    }
    if (!a.force && RefuseAttached(state, key)) return KX_EXIT_FAILED;
    int removed = 0, left = 0;
    bool recorded = false;
    RemoveUnrecorded(info, state, a.adopt, &removed, &left);
    bool failed = false;
    state.ForEach([&](StateEntry& e) {
        recorded = true;
        bool gone = false;
        std::string other;
        if (!RemoveOwned(state, &e, &gone, &other, &err)) {
            Complain("remove", err);
            failed = true;
        }
        if (!other.empty()) {
            Complain("remove", "left " + other);
            ++left;
        }
        if (gone) ++removed;
    });
    if (t == TRUST_MISSING && !recorded) {
        lock.Destroy();
        Complain("remove", "no management segment under key " + KeyText(key));
        return KX_EXIT_NOT_FOUND;
    }
    if (!failed) lock.Destroy();
    printf("removed %d segments of key %s\n", removed, KeyText(key).c_str());
    return failed || left ? KX_EXIT_FAILED : KX_EXIT_OK;
}

}  // namespace

void AddRemove(CLI::App& app, int* status) {
    auto a = std::make_shared<RemoveArgs>();
    CLI::App* sub = app.add_subcommand("remove", "Remove every segment of a management key");
    AddKeyOption(sub, &a->key);
    sub->add_option("--lock-dir", a->lockDir, "Ignored: the lock of a key no longer lives in a file");
    sub->add_flag("--adopt", a->adopt,
                  "Also remove segments under the key's keys that are this user's but that no publisher recorded");
    sub->add_flag("--force", a->force, "Remove even while hosts hold segments of the key attached");
    sub->callback([a, status] { *status = Run(*a); });
}

}  // namespace kxshm
