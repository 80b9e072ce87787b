// kxshm publish: reads a manifest and its data files and publishes them under a management key.
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <memory>

#include "commands.h"
#include "common.h"
#include "key_option.h"
#include "manifest.h"
#include "publisher.h"
#include "segment_identity.h"
#include "stage_status.h"

namespace kxshm {
namespace {

// Turns the publish command line into one call of Publish. AddPublish binds the options to a
// shared argument struct, and its callback hands that struct to Run once parsing has succeeded.
// Run checks the key and the mode first, so usage mistakes end before any data is read, then loads
// the manifest and publishes only when loading succeeded. The exit code travels back through the
// status pointer.
struct PublishArgs {
    std::string manifest;
    std::string key;
    std::string mode = "0640";
    long graceMs = -1;
    double spare = 2.0;
    std::string lockDir;  // accepted for old scripts, ignored
    bool noWait = false;
    bool mustBeNew = false;
    bool modeGiven = false;
    bool adopt = false;
    bool dryRun = false;
    bool force = false;
    bool quiet = false;
};

// Reads the whole text as octal: "0640" gives 416, while "0680" stops at the 8 and is refused
// because *end is not the terminator. Empty text needs its own test, since strtol would leave end
// at the terminator there too. *mode is written only on success.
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
    if (WorldWritable(o.mode)) {
        Complain("publish",
                 "--mode " + a.mode + " lets every user write the segments; give one without that bit, such as 0640");
        return KX_EXIT_USAGE;
    }
    // Negative unless --grace-ms was given, because the option's own range starts at 0; the
    // negative value stands for a derived grace period.
    o.graceMs = a.graceMs;
    o.spare = a.spare;
    o.wait = !a.noWait;
    o.mustBeNew = a.mustBeNew;
    o.modeGiven = a.modeGiven;
    o.adopt = a.adopt;
    o.dryRun = a.dryRun;
    o.force = a.force;
    SetStagesQuiet(a.quiet);
    Manifest m;
    Problems problems;
    if (!LoadManifest(a.manifest, &m, &problems)) {
        for (const std::string& p : problems.items()) Complain("publish", p);
        if (problems.truncated())
            Complain("publish", std::to_string(problems.more()) + " more problems not listed; nothing published");
        else
            Complain("publish", "nothing published");
        // An unreachable source, such as a database that refuses the connection, exits as failed
        // because the manifest itself may be right; other problems exit as usage errors.
        return problems.unreachable() ? KX_EXIT_FAILED : KX_EXIT_USAGE;
    }
    return Publish(m, o);
}

}  // namespace

void AddPublish(CLI::App& app, int* status) {
    // Parsing writes into this struct and the callback reads it after this function has returned,
    // so the callback captures the shared pointer by value to keep the struct alive.
    auto a = std::make_shared<PublishArgs>();
    CLI::App* sub = app.add_subcommand("publish",
                                       "Publish the tables of a manifest (TOML) under a management key.\n"
                                       "Groups switch one after another: a query of two groups during a publish can "
                                       "see one new and one old.");
    sub->add_option("manifest", a->manifest,
                    "Manifest file, or - for standard input (data paths then relative to the current directory)")
        ->required();
    AddKeyOption(sub, &a->key);
    CLI::Option* mode = sub->add_option("--mode", a->mode,
                                        "Permission bits of the key's segments, octal, not world-writable; given, "
                                        "existing segments get them too (default: those of a published key, else "
                                        "0640)");
    sub->add_option("--grace-ms", a->graceMs,
                    "Wait after a face switch before that face is written again (default: derived from what "
                    "is published: the largest table's record bytes read at 8 MiB/s, at least 200 ms; the "
                    "previous publish's data counts too)")
        ->check(CLI::Range(0L, 3600000L));
    sub->add_option("--spare", a->spare, "New faces hold this many times their first data")
        ->capture_default_str()
        ->check(CLI::Range(1.0, 1000.0));
    sub->add_option("--lock-dir", a->lockDir, "Ignored: the lock of a key no longer lives in a file");
    sub->add_flag("--no-wait", a->noWait, "Fail at once when another writer holds the lock");
    sub->add_flag("--new", a->mustBeNew, "Refuse when a management segment already exists under the key");
    sub->add_flag("--adopt", a->adopt,
                  "Take over segments under the key that are this user's and not world-writable but that no "
                  "publisher recorded (for instance made by an older kxshm)");
    sub->add_flag("--dry-run", a->dryRun, "Print the tables added, changed and dropped and the sizes; write nothing");
    sub->add_flag("--force", a->force, "Rewrite and switch groups whose data is unchanged too");
    sub->add_flag("--quiet", a->quiet, "No stage lines on standard error (problems are still reported)");
    sub->callback([a, mode, status] {
        // Counted after parsing, because the text alone cannot tell an explicit 0640 from the
        // default, and only a mode that was given is applied to existing segments.
        a->modeGiven = mode->count() > 0;
        *status = Run(*a);
    });
}

}  // namespace kxshm
