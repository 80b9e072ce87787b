// kxshm publish: reads a manifest and its data files and publishes them under a management key.
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <memory>

#include "commands.h"
#include "common.h"
#include "manifest.h"
#include "publisher.h"

namespace kxshm {
namespace {

struct PublishArgs {
    std::string manifest;
    std::string key;
    std::string mode = "0640";
    long graceMs = 200;
    double spare = 2.0;
    std::string lockDir;
    bool noWait = false;
    bool mustBeNew = false;
};

bool ParseMode(const std::string& text, int* mode) {
    char* end = nullptr;
    long v = strtol(text.c_str(), &end, 8);
    if (text.empty() || *end != 0 || v < 0 || v > 0777) return false;
    *mode = (int)v;
    return true;
}

int Run(const PublishArgs& a) {
    PublishOptions o;
    std::string err;
    if (!ResolveKey(a.key, &o.key, &err)) {
        Complain("publish", err);
        return KX_EXIT_USAGE;
    }
    if (!ParseMode(a.mode, &o.mode)) {
        Complain("publish", "--mode must be octal permission bits such as 0640: " + a.mode);
        return KX_EXIT_USAGE;
    }
    o.graceMs = a.graceMs;
    o.spare = a.spare;
    o.lockDir = a.lockDir.empty() ? DefaultLockDir() : a.lockDir;
    o.wait = !a.noWait;
    o.mustBeNew = a.mustBeNew;
    Manifest m;
    Problems problems;
    if (!LoadManifest(a.manifest, &m, &problems)) {
        for (const std::string& p : problems.items()) Complain("publish", p);
        if (problems.truncated())
            Complain("publish", "further problems not listed; nothing published");
        else
            Complain("publish", "nothing published");
        return problems.unreachable() ? KX_EXIT_FAILED : KX_EXIT_USAGE;
    }
    return Publish(m, o);
}

}  // namespace

void AddPublish(CLI::App& app, int* status) {
    auto a = std::make_shared<PublishArgs>();
    CLI::App* sub = app.add_subcommand("publish", "Publish the tables of a manifest (TOML) under a management key");
    sub->add_option("manifest", a->manifest, "Manifest file")->required();
    sub->add_option("--key", a->key, "Management key (default: $KX_SHM1001_MEMORYID, else 800000)");
    sub->add_option("--mode", a->mode, "Permission bits of created segments, octal")->capture_default_str();
    sub->add_option("--grace-ms", a->graceMs, "Wait after a face switch before that face is written again")
        ->capture_default_str()
        ->check(CLI::Range(0L, 3600000L));
    sub->add_option("--spare", a->spare, "New faces hold this many times their first data")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 1000.0));
    sub->add_option("--lock-dir", a->lockDir,
                    "Directory of the publisher lock file (default: $XDG_RUNTIME_DIR, else /tmp)");
    sub->add_flag("--no-wait", a->noWait, "Fail at once when another writer holds the lock");
    sub->add_flag("--new", a->mustBeNew, "Refuse when a management segment already exists under the key");
    sub->callback([a, status] { *status = Run(*a); });
}

}  // namespace kxshm
