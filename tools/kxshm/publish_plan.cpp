// Works out a publish before anything is written.
#include "publish_plan.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <set>

#include "KX_SHMCOM.h"
#include "common.h"
#include "face_check.h"
#include "huge_pages.h"
#include "owned_segments.h"
#include "progress.h"

namespace kxshm {
namespace {

// Turns a manifest into one plan per group and settles each plan against the published groups.
// BuildImages lays out the images first, because PlanGroups needs their sizes to decide whether a
// group fits its face. PlanGroups then keeps a group at its position, or gives a new or outgrown
// one the next position with its own name, keys and face sizes. WriteGroupImage and ImageBytes
// turn a finished layout into bytes, the first for a face and the second for comparison.
const size_t c_Page = 4096;

// Scales by spare, then rounds up to whole pages, with one page as the minimum: 10000 bytes with
// spare 1.5 want 15000 and get 16384, while 100 bytes get 4096.
size_t NewFaceSize(size_t imageSize, double spare) {
    double want = ceil((double)imageSize * spare);
    size_t size = want < (double)c_Page ? c_Page : (size_t)want;
    return (size + c_Page - 1) / c_Page * c_Page;
}

bool DerivedKeys(key_t mngKey, int position, key_t keys[2], std::string* err) {
    for (int f = 0; f < 2; ++f) {
        // Each position takes two consecutive keys after the management key: key 1000 gives 1001
        // and 1002 at position 0, 1007 and 1008 at position 3. The sum is made in long so that
        // passing INT32_MAX is noticed, and 0 is refused because it is IPC_PRIVATE, which names no
        // shared key.
        long k = (long)mngKey + 1 + 2L * position + f;
        if (k > INT32_MAX || k == 0) {
            *err = "the face keys of group position " + std::to_string(position) + " derived from key " +
                   KeyText(mngKey) + " leave the key range; give key_a and key_b in the manifest";
            return false;
        }
        keys[f] = (key_t)k;
    }
    return true;
}

// A new group's keys must be free: a segment under them belongs to someone else.
bool KeysFree(const GroupPlan& p, key_t mngKey, std::string* err) {
    for (int f = 0; f < 2; ++f) {
        if (p.keys[f] == mngKey) {
            *err = "group " + p.group->name + ": face key " + KeyText(p.keys[f]) + " is the management key";
            return false;
        }
        // Size 0 without IPC_CREAT only looks the key up. Any error but ENOENT, such as a denied
        // permission, also counts as taken.
        if (shmget(p.keys[f], 0, 0) >= 0 || errno != ENOENT) {
            *err = "group " + p.group->name + ": face key " + KeyText(p.keys[f]) +
                   " is already in use by another segment; remove it or give other keys in the manifest";
            return false;
        }
    }
    return true;
}

// An existing group keeps its keys; its faces are looked up (a missing one will be created). Data
// that does not fit the face to write sets *grow.
bool PlanExisting(const GroupRecord& rec, const PublishOptions& o, PublishState& state, GroupPlan* p, bool* grow,
                  std::string* err) {
    const ManifestGroup& g = *p->group;
    p->position = rec.position;
    p->storedName = rec.name;
    p->keys[FACE_A] = rec.keyA;
    p->keys[FACE_B] = rec.keyB;
    // A grown group lives under derived keys at its new position, whatever keys the manifest gave.
    if (g.keyA && rec.name == g.name && (*g.keyA != rec.keyA || *g.keyB != rec.keyB)) {
        *err = "group " + g.name + " is published with face keys " + KeyText(rec.keyA) + " and " + KeyText(rec.keyB) +
               "; its keys cannot change while readers hold it";
        return false;
    }
    // Flag 1 means queries read face A, so B is written; any other flag leaves A as the target.
    p->target = rec.flag == 1 ? FACE_B : FACE_A;
    for (int f = 0; f < 2; ++f) {
        SegmentIdentity id;
        TrustResult t = TrustSegment(state, p->keys[f], 0, o.adopt, rec.position, &id, err);
        if (t == TRUST_REFUSED) {
            *err = "group " + g.name + ": " + *err;
            return false;
        }
        p->exists[f] = t == TRUST_OK;
        p->size[f] = p->exists[f] ? id.size : NewFaceSize(p->image.size(), o.spare);
    }
    *grow = p->image.size() > p->size[p->target];
    return true;
}

// The group record that holds the manifest's group name now: the position the state record gives
// that name (not retired), else a record stored under the name itself.
const GroupRecord* LiveRecord(const MngInfo& info, const PublishState& state, const std::string& name) {
    // The state record goes first because a grown group is stored under another name, such as
    // "NAME~2", while its user name is still the manifest's.
    for (const GroupRecord& g : info.groups) {
        const PositionRecord* pr = state.Position(g.position);
        if (pr && pr->used && !pr->retired && name == pr->userName) return &g;
    }
    // Falls back to the stored name, but passes over a position that is retired or that the state
    // record gives to another group. Otherwise an outgrown "NAME" would be found again in place of
    // its successor.
    for (const GroupRecord& g : info.groups) {
        const PositionRecord* pr = state.Position(g.position);
        if (g.name == name && !(pr && pr->used && (pr->retired || name != pr->userName))) return &g;
    }
    return nullptr;
}

// A stored name for a grown group: "NAME~2", "NAME~3", ... that no record and no manifest group
// uses, cut to fit 31 bytes.
std::string GrownName(const std::string& name, const MngInfo& info, const std::vector<GroupPlan>& plans) {
    for (int n = 2;; ++n) {
        std::string suffix = "~" + std::to_string(n);
        // The name gives way to the suffix: a 31-byte name keeps 29 bytes before "~2" and 28
        // before "~10".
        std::string cand = name.substr(0, std::min(name.size(), (size_t)31 - suffix.size())) + suffix;
        bool taken = info.Group(cand) != nullptr;
        for (const GroupPlan& p : plans) taken = taken || p.group->name == cand || p.storedName == cand;
        if (!taken) return cand;
    }
}

// Reads the target and size that PlanExisting left, so it must run before PlanGroups overwrites
// them for the new position.
std::string FaceSizeText(const GroupPlan& p) {
    return "needs " + std::to_string(p.image.size()) + " bytes; face " + (p.target == FACE_A ? "A" : "B") + " holds " +
           std::to_string(p.size[p.target]);
}

}  // namespace

bool BuildImages(const Manifest& m, std::vector<GroupPlan>* plans) {
    for (const ManifestGroup& g : m.groups) {
        GroupPlan p;
        // The plan points into the manifest, which must therefore outlive the plans.
        p.group = &g;
        // Held by shared pointer so that the tables stay at the same address when the plan is
        // moved into the vector; the image layout refers to them.
        auto tables = std::make_shared<std::vector<kxw::Table>>();
        for (const ManifestTable& t : g.tables) tables->push_back(t.table);
        p.tables = tables;
        std::string err;
        ShowProgress("publish: laying out group " + g.name);
        bool ok = kxw::PlanDataImage(*p.tables, &p.image, &err);
        EndProgress();
        if (!ok) {
            Complain("publish", m.path + ": group " + g.name + ": " + err);
            return false;
        }
        plans->push_back(std::move(p));
    }
    return true;
}

bool WriteGroupImage(const GroupPlan& p, unsigned char* dst) {
    kxw::WriteDataImage(p.image, dst, kxw::RELEASE_RECORDS);
    ShowProgress("publish: checking group " + p.group->name);
    FaceInfo info;
    std::vector<std::string> faults;
    // The view ends with the image, so old bytes further on in a reused face do not enter the
    // check.
    CheckFace(kxq::SegmentView{dst, p.image.size()}, &info, &faults);
    EndProgress();
    for (const std::string& f : faults)
        Complain("publish", "group " + p.group->name + ": built image fails its check: " + f);
    return faults.empty();
}

std::vector<unsigned char> ImageBytes(const GroupPlan& p) {
    std::vector<unsigned char> bytes;
    // Reserving first lets the huge page advice reach the memory before resize touches it. The
    // resize stays within that capacity, so the buffer does not move.
    bytes.reserve(p.image.size());
    kxw::AdviseHugePages(bytes.data(), bytes.capacity());
    bytes.resize(p.image.size());
    // Written without RELEASE_RECORDS, because WriteGroupImage still needs the records afterwards.
    kxw::WriteDataImage(p.image, bytes.data());
    return bytes;
}

bool PlanGroups(const MngInfo& info, const PublishOptions& o, PublishState& state, std::vector<GroupPlan>* plans,
                std::string* err) {
    // New positions follow the published ones and are handed out in manifest order; positions of
    // retired groups are still counted, so they are not reused.
    int next = (int)info.groups.size();
    for (GroupPlan& p : *plans) {
        const GroupRecord* rec = LiveRecord(info, state, p.group->name);
        bool grow = false;
        if (rec && !PlanExisting(*rec, o, state, &p, &grow, err)) return false;
        // Only a group that has no live record, or whose data outgrew its target face, goes on to
        // get a new position.
        if (rec && !grow) continue;
        if (next >= KX_GROUP_MAX) {
            *err = grow ? "data of group " + p.group->name + " " + FaceSizeText(p) +
                              " bytes, and no group position is left to grow it into: all " +
                              std::to_string(KX_GROUP_MAX) +
                              " have been used, and a position keeps its keys while hosts run (remove the key, "
                              "publish again and restart the hosts)"
                        : "group " + p.group->name + " would be group " + std::to_string(next + 1) +
                              "; the library serves at most " + std::to_string(KX_GROUP_MAX) +
                              " groups (those already published included)";
            return false;
        }
        p.isNew = true;
        p.grownFrom = grow ? rec->position : -1;
        p.position = next++;
        // A name another position holds (a group grown into "NAME~2", say) is not stored twice.
        p.storedName = grow || info.Group(p.group->name) ? GrownName(p.group->name, info, *plans) : p.group->name;
        // For a grown group these still describe the faces of the old position.
        p.exists[FACE_A] = p.exists[FACE_B] = false;
        // A grown group cannot take the manifest's keys, since the faces of its old position still
        // hold them.
        if (p.group->keyA && !grow) {
            p.keys[FACE_A] = *p.group->keyA;
            p.keys[FACE_B] = *p.group->keyB;
        } else if (!DerivedKeys(o.key, p.position, p.keys, err)) {
            return false;
        }
        if (!KeysFree(p, o.key, err)) return false;
        p.target = FACE_A;
        p.size[FACE_A] = p.size[FACE_B] = NewFaceSize(p.image.size(), o.spare);
    }
    // KeysFree sees only segments that exist already. This set also catches two planned groups
    // that share a key, and one group whose two faces have the same key.
    std::set<key_t> keys;
    for (const GroupPlan& p : *plans) {
        for (key_t k : p.keys) {
            if (!keys.insert(k).second) {
                *err = "group " + p.group->name + ": face key " + KeyText(k) + " is used by another group too";
                return false;
            }
        }
    }
    return true;
}

}  // namespace kxshm
