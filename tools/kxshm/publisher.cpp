// Carries out a publish: lock, plan, wait out the grace period, then per group write the face that
// is not current and switch the group flag, then the directory the same way.
#include "publisher.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <memory>

#include "KX_SHMCOM.h"
#include "common.h"
#include "grace_rule.h"
#include "mng_view.h"
#include "owned_segments.h"
#include "progress.h"
#include "publish_lock.h"
#include "publish_order.h"
#include "publish_plan.h"
#include "publish_report.h"
#include "recovery.h"
#include "stage_status.h"

namespace kxshm {
namespace {

const char* FaceName(int f) { return f == FACE_A ? "A" : "B"; }

// Flags and the trace level are single 64-bit words that queries read while this process writes;
// the release store makes the face written before it visible first.
void StoreWord(unsigned char* at, long value) { __atomic_store_n((long*)at, value, __ATOMIC_RELEASE); }

// A flag switch, recorded before (a writer killed right after the store still leaves its time) and
// after (the grace period counts from the switch itself).
void Switch(unsigned char* flag, long value, const PublishOptions& o, PublisherLock* lock) {
    lock->RecordSwitch(o.dataGraceMs);
    StoreWord(flag, value);
    lock->RecordSwitch(o.dataGraceMs);
}

unsigned char* GroupRecordAt(unsigned char* mng, int position) {
    return mng + KX_MNG_GROUP_LIST_OFS + position * (long)sizeof(ST_ShmDef);
}

// A new group's record, once its face is written: the next place cleared (so the list still ends
// after it), keys, length and the flag of the written face, the name last. No query reaches the
// group before the directory names it, and the group is whole from the moment it is listed.
void WriteNewRecord(unsigned char* mng, const GroupPlan& p) {
    if (p.position + 1 < KX_GROUP_PLACES) memset(GroupRecordAt(mng, p.position + 1), 0, sizeof(ST_ShmDef));
    unsigned char* rec = GroupRecordAt(mng, p.position);
    ST_ShmDef d;
    memset(&d, 0, sizeof d);
    d.ShmID_A = p.keys[FACE_A];
    d.ShmID_B = p.keys[FACE_B];
    d.ShmLength = (long)p.size[p.target];
    d.ShmFlg = p.target == FACE_A ? 1 : 2;
    memcpy(rec + sizeof d.ShmName, (const unsigned char*)&d + sizeof d.ShmName, sizeof d - sizeof d.ShmName);
    // The list ends at the first empty name, so the first byte goes last: a writer killed on the
    // way leaves no record with half a name.
    const std::string& name = p.storedName;
    memcpy(rec + 1, name.c_str() + 1, name.size());
    __atomic_store_n(rec, (unsigned char)name[0], __ATOMIC_RELEASE);
}

// The faces of the group: existing ones (trusted by the plan) are opened, missing ones created
// with the state record naming them first. A new group's faces stay UNLINKED until its record is
// written.
bool EnsureFaces(const GroupPlan& p, int mode, PublishState& state, std::unique_ptr<KeyedSegment> faces[2],
                 std::string* err) {
    for (int f = 0; f < 2; ++f) {
        faces[f].reset(new KeyedSegment());
        bool missing = false;
        bool ok = p.exists[f] ? faces[f]->Open(p.keys[f], &missing, err)
                              : CreateOwned(state, p.keys[f], p.size[f], mode, p.position,
                                            p.isNew ? STAGE_UNLINKED : STAGE_LINKED, faces[f].get(), err);
        if (!ok) return false;
    }
    return true;
}

void MarkLinked(PublishState& state, const GroupPlan& p) {
    for (key_t k : p.keys)
        if (StateEntry* e = state.Find(k)) state.SetStage(e, STAGE_LINKED);
}

// Writes the group's image into its face that is not current; a new group's record follows its
// face. Existing groups switch later (SwitchGroup).
bool WriteGroupFace(unsigned char* mng, const GroupPlan& p, int mode, PublisherLock* lock, size_t* faceSize) {
    std::string err;
    std::unique_ptr<KeyedSegment> faces[2];
    const std::string& name = p.group->name;
    if (!EnsureFaces(p, mode, lock->state(), faces, &err)) {
        Complain("publish", "group " + name + ": " + err);
        return false;
    }
    KeyedSegment& face = *faces[p.target];
    if (!face.Attach(true, &err)) {
        Complain("publish", "group " + name + ": " + err);
        return false;
    }
    // The plan sized the face; whatever happened since, nothing is written past the segment.
    if (face.size() < p.image.size()) {
        Complain("publish", "group " + name + ": face " + FaceName(p.target) + " holds " + std::to_string(face.size()) +
                                " bytes, the data needs " + std::to_string(p.image.size()));
        return false;
    }
    ShowProgress("publish: writing group " + name + " face " + FaceName(p.target) + " (" +
                 std::to_string(p.image.size()) + " bytes)");
    bool written = WriteGroupImage(p, face.data());
    // A face created by this publish comes zero-filled from the kernel; one written before is
    // cleared after the image, so that it holds nothing but the image.
    if (written && p.exists[p.target]) memset(face.data() + p.image.size(), 0, face.size() - p.image.size());
    EndProgress();
    if (!written) return false;
    Stage("publish", "group " + name + ": written to face " + FaceName(p.target) + " (" +
                         std::to_string(p.image.size()) + " bytes)");
    *faceSize = face.size();
    PublishState& state = lock->state();
    const PositionRecord* pr = state.Position(p.position);
    if (p.isNew || (pr && !pr->used)) state.SetUserName(p.position, p.group->name);
    if (p.isNew) {
        // The outgrown position is marked first: a writer killed before the new record is listed
        // leaves the group to be placed afresh, never two live positions for one group.
        if (PositionRecord* old = state.Position(p.grownFrom)) old->retired = 1;
        WriteNewRecord(mng, p);
        MarkLinked(state, p);
    }
    return true;
}

void SwitchGroup(unsigned char* mng, const GroupPlan& p, size_t faceSize, const PublishOptions& o,
                 PublisherLock* lock) {
    if (!p.isNew) {
        Switch(GroupRecordAt(mng, p.position) + offsetof(ST_ShmDef, ShmFlg), p.target == FACE_A ? 1 : 2, o, lock);
        Stage("publish", "group " + p.group->name + ": switched to face " + FaceName(p.target));
    }
    std::string note = p.grownFrom >= 0
                           ? " (grown into group position " + std::to_string(p.position) + " as " + p.storedName + ")"
                       : p.isNew ? " (new)"
                                 : "";
    printf("group %s: face %s current, %zu tables, %zu of %zu bytes%s\n", p.group->name.c_str(), FaceName(p.target),
           p.group->tables.size(), p.image.size(), faceSize, note.c_str());
}

void SwitchDirectory(unsigned char* mng, const DirList& list, const char* note, const PublishOptions& o,
                     PublisherLock* lock) {
    long flag = WriteDirectoryFace(mng, list);
    Switch(mng + KX_MNG_DIR_HEADER_OFS + offsetof(ST_TblShmMng, ShmFlg), flag, o, lock);
    Stage("publish", std::string("directory: switched to face ") + (flag == 1 ? "A" : "B"));
    printf("directory: face %s current, %zu tables%s\n", flag == 1 ? "A" : "B", list.size(), note);
}

// The management segment under the key, attached for writing (read-only for a dry run), and what
// it holds now. Only one this publisher made (or adopts now) is used.
bool OpenManagement(const PublishOptions& o, PublishState& state, KeyedSegment* mng, bool* exists, MngInfo* info) {
    std::string err;
    SegmentIdentity id;
    TrustResult t = TrustSegment(state, o.key, (size_t)KX_MNG_LAYOUT_END, o.adopt, POSITION_MANAGEMENT, &id, &err);
    *exists = t != TRUST_MISSING;
    if (*exists && o.mustBeNew) {
        Complain("publish", "a management segment already exists under key " + KeyText(o.key));
        return false;
    }
    if (t == TRUST_REFUSED) {
        Complain("publish", err);
        return false;
    }
    if (!*exists) return true;
    bool missing = false;
    bool ok = mng->Open(o.key, &missing, &err) && mng->Attach(!o.dryRun, &err);
    if (ok) ok = ReadManagement(kxq::SegmentView{mng->data(), mng->size()}, info, &err);
    if (!ok) Complain("publish", "management segment " + KeyText(o.key) + ": " + err);
    return ok;
}

// With --mode given, every segment of the key gets it; each one that cannot is named.
void ApplyMode(const PublishOptions& o, PublishState& state) {
    int changed = 0;
    state.ForEach([&](StateEntry& e) {
        SegmentIdentity id;
        std::string err;
        if (e.stage != STAGE_LINKED || !IdentifyId(e.shmid, &id, &err) || id.mode == o.mode) return;
        if (SetOwnedMode(state, e.key, o.mode, &err))
            ++changed;
        else
            Complain("publish",
                     "mode of the segment under key " + KeyText(e.key) + " stays " + ModeText(id.mode) + ": " + err);
    });
    if (changed) printf("mode %s set on %d existing segments\n", ModeText(o.mode).c_str(), changed);
}

// The positions that grown groups left (marked retired once the grown record is written): once the
// directory names them no more and no query can still be reading them (the grace period since that
// switch), their segments go. The records stay with their keys: hosts keep attachments by position,
// so the position is never used again. A writer killed on the way leaves the marks, and the next
// publish finishes the job.
void RetireOutgrown(const MngInfo& info, const PublishOptions& o, PublisherLock* lock) {
    PublishState& state = lock->state();
    for (const GroupRecord& g : info.groups) {
        const PositionRecord* pr = state.Position(g.position);
        if (!pr || !pr->retired) continue;
        for (key_t k : {g.keyA, g.keyB})
            if (StateEntry* e = state.Find(k)) state.SetStage(e, STAGE_RETIRING);
    }
    bool any = false;
    state.ForEach([&](StateEntry& e) { any = any || e.stage == STAGE_RETIRING; });
    if (!any) return;
    lock->WaitGrace(o.graceMs);
    int removed = 0;
    state.ForEach([&](StateEntry& e) {
        if (e.stage != STAGE_RETIRING) return;
        bool gone = false;
        std::string left, err;
        if (!RemoveOwned(state, &e, &gone, &left, &err)) Complain("publish", err);
        removed += gone;
    });
    printf("removed %d outgrown faces after the grace period\n", removed);
}

}  // namespace

int Publish(const Manifest& m, const PublishOptions& given) {
    PublishOptions o = given;
    o.dataGraceMs = DerivedGraceMs(m);
    std::vector<GroupPlan> plans;
    if (!BuildImages(m, &plans)) return KX_EXIT_FAILED;
    PublisherLock lock;
    std::string err;
    // A dry run makes no lock or state record: it takes the lock only where one exists and works
    // on a copy of the record, so nothing it plans (adoptions) is kept, and it leaves what an
    // interrupted writer left to the next real publish.
    if (!(o.dryRun ? lock.AcquireExisting(o.key, o.wait, &err) : lock.Acquire(o.key, o.wait, &err))) {
        Complain("publish", err);
        return KX_EXIT_FAILED;
    }
    PublishState state = lock.state();
    if (!o.dryRun) RecoverInterrupted(state, o.key, "publish");
    KeyedSegment mng;
    bool exists = false;
    MngInfo info;
    if (!OpenManagement(o, state, &mng, &exists, &info)) return KX_EXIT_FAILED;
    if (!PlanGroups(info, o, state, &plans, &err)) {
        Complain("publish", err);
        return KX_EXIT_FAILED;
    }
    PrintTableChanges(CompareWithPublished(info, &plans));
    if (o.dryRun) {
        PrintGroupPlans(plans, o.force);
        printf("dry run: nothing written under key %s\n", KeyText(o.key).c_str());
        return KX_EXIT_OK;
    }
    DirList next;
    std::set<std::string> switching;
    bool writes = false;
    for (GroupPlan& p : plans) {
        if (o.force) p.unchanged = false;
        for (const ManifestTable& t : p.group->tables) next.push_back({t.table.tblId, p.storedName});
        if (!p.isNew && !p.unchanged) switching.insert(p.storedName);
        writes = writes || !p.unchanged;
    }
    DirList current = CurrentDirectory(info);
    bool newDirectory = o.force || !exists || next != current;
    // New segments of a published key get the mode its management segment has, unless --mode says.
    int mode = exists && !o.modeGiven ? mng.mode() : o.mode;
    if (o.modeGiven) ApplyMode(o, state);
    if (writes || newDirectory) {
        // A published key whose last switch this record does not know (adopted, or its record
        // lost) may have queries on either face: the whole grace period, from now.
        if (exists && lock.NoSwitchRecorded())
            lock.WaitWholeGrace(o.graceMs >= 0 ? o.graceMs : o.dataGraceMs);
        else
            lock.WaitGrace(o.graceMs);
    }
    if (!exists &&
        !(CreateOwned(state, o.key, (size_t)KX_MNG_LAYOUT_END, mode, POSITION_MANAGEMENT, STAGE_LINKED, &mng, &err) &&
          mng.Attach(true, &err))) {
        Complain("publish", "management segment: " + err);
        return KX_EXIT_FAILED;
    }
    DirList staying = StayingEntries(current, next, switching);
    bool narrowed = staying.size() < current.size();
    if (narrowed) SwitchDirectory(mng.data(), staying, " (tables leaving or moving)", o, &lock);
    std::vector<size_t> faceSizes(plans.size());
    for (size_t i = 0; i < plans.size(); ++i)
        if (!plans[i].unchanged && !WriteGroupFace(mng.data(), plans[i], mode, &lock, &faceSizes[i]))
            return KX_EXIT_FAILED;
    if (narrowed) lock.WaitGrace(o.graceMs);
    for (size_t i = 0; i < plans.size(); ++i) {
        if (plans[i].unchanged)
            printf("group %s: unchanged, not rewritten (face %s stays current)\n", plans[i].group->name.c_str(),
                   FaceName(plans[i].target == FACE_A ? FACE_B : FACE_A));
        else
            SwitchGroup(mng.data(), plans[i], faceSizes[i], o, &lock);
    }
    if (newDirectory)
        SwitchDirectory(mng.data(), next, "", o, &lock);
    else
        printf("directory: unchanged, %zu tables\n", next.size());
    RetireOutgrown(info, o, &lock);
    if (m.traceLevel) StoreWord(mng.data() + KX_MNG_TRACE_LEVEL_OFS, *m.traceLevel);
    printf("published %zu groups and %zu tables under key %s\n", m.groups.size(), m.TableCount(),
           KeyText(o.key).c_str());
    return KX_EXIT_OK;
}

}  // namespace kxshm
