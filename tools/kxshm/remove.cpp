// kxshm remove: removes every segment of a management key: both faces of each group in the group
// list, then the management segment. Queries that hold them attached keep reading them until they
// detach; the kernel frees them then.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <memory>

#include "commands.h"
#include "common.h"
#include "mng_view.h"
#include "publish_lock.h"

namespace kxshm {
namespace {

struct RemoveArgs {
    std::string key, lockDir;
};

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
    int status = KX_EXIT_OK;
    MngInfo info;
    {
        KeyedSegment mng;
        if (!OpenPublished("remove", key, false, &mng, &info, &status) && status == KX_EXIT_NOT_FOUND) return status;
    }
    int removed = 0;
    bool failed = false;
    std::vector<key_t> keys;
    for (const GroupRecord& g : info.groups) {
        keys.push_back(g.keyA);
        keys.push_back(g.keyB);
    }
    keys.push_back(key);
    for (key_t k : keys) {
        bool missing = false;
        if (!RemoveKeyedSegment(k, &missing, &err)) {
            Complain("remove", err);
            failed = true;
        } else if (!missing) {
            ++removed;
        }
    }
    printf("removed %d segments of key %s\n", removed, KeyText(key).c_str());
    return failed ? KX_EXIT_FAILED : KX_EXIT_OK;
}

}  // namespace

void AddRemove(CLI::App& app, int* status) {
    auto a = std::make_shared<RemoveArgs>();
    CLI::App* sub = app.add_subcommand("remove", "Remove every segment of a management key");
    sub->add_option("--key", a->key, "Management key (default: $KX_SHM1001_MEMORYID, else 800000)");
    sub->add_option("--lock-dir", a->lockDir,
                    "Ignored: the lock of a key no longer lives in a file");
    sub->callback([a, status] { *status = Run(*a); });
}

}  // namespace kxshm
