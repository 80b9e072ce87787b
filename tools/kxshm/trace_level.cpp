// kxshm trace-level: shows or sets the trace level that every query passes to the message log
// (0 errors only; 1 start, end and outcome; 4 query detail; 9 index-search trace).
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
#include "shown_text.h"

namespace kxshm {
namespace {

struct TraceArgs {
    std::string key, lockDir;
    std::string levelText;
    long level = 0;
    bool set = false;
};

// The levels the library tells apart: one decimal digit, nothing before or after it.
bool ParseLevel(const std::string& text, long* level) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
    *level = text[0] - '0';
    return true;
}

int Run(const TraceArgs& a) {
    key_t key;
    std::string err;
    if (!ResolveKey(a.key, &key, &err)) {
        Complain("trace-level", err);
        return KX_EXIT_USAGE;
    }
    PublisherLock lock("trace-level");
    if (a.set && !lock.Acquire(key, true, &err)) {
        Complain("trace-level", err);
        return KX_EXIT_FAILED;
    }
    if (a.set) {
        SegmentIdentity id;
        TrustResult t =
            TrustSegment(lock.state(), key, (size_t)KX_MNG_LAYOUT_END, false, POSITION_MANAGEMENT, &id, &err);
        if (t == TRUST_REFUSED) {
            Complain("trace-level", err + " (publish with --adopt first)");
            return KX_EXIT_FAILED;
        }
    }
    KeyedSegment mng;
    MngInfo info;
    int status = KX_EXIT_OK;
    if (!OpenPublished("trace-level", key, a.set, &mng, &info, &status)) return status;
    if (!a.set) {
        printf("trace level %ld\n", info.traceLevel);
        return KX_EXIT_OK;
    }
    // A single 64-bit word that queries read as they start.
    __atomic_store_n((long*)(mng.data() + KX_MNG_TRACE_LEVEL_OFS), a.level, __ATOMIC_RELEASE);
    printf("trace level %ld (was %ld)\n", a.level, info.traceLevel);
    return KX_EXIT_OK;
}

}  // namespace

void AddTraceLevel(CLI::App& app, int* status) {
    auto a = std::make_shared<TraceArgs>();
    CLI::App* sub = app.add_subcommand("trace-level", "Show the published trace level, or set it to LEVEL");
    CLI::Option* level = sub->add_option("level", a->levelText, "New trace level (0 errors only .. 9 everything)");
    AddKeyOption(sub, &a->key);
    sub->add_option("--lock-dir", a->lockDir, "Ignored: the lock of a key no longer lives in a file");
    sub->callback([a, level, status] {
        a->set = level->count() > 0;
        if (a->set && !ParseLevel(a->levelText, &a->level)) {
            Complain("trace-level", "LEVEL must be a whole number from 0 (errors only) to 9 (everything), not " +
                                        ShownText(a->levelText));
            *status = KX_EXIT_USAGE;
            return;
        }
        *status = Run(*a);
    });
}

}  // namespace kxshm
