// Table changes and unchanged groups, from the current faces read as queries read them.
#include "publish_report.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <map>

#include "common.h"
#include "face_check.h"
#include "publish_order.h"

namespace kxshm {
namespace {

// Compares the planned groups with the faces queries read now and reports the differences.
// CompareWithPublished hashes every table of the groups the directory names, hashes the planned
// tables the same way and derives a change kind from the two values. It also compares whole images
// with current faces and marks equal plans unchanged, which Publish uses to skip writing them. The
// two print functions only format these results, so they run after it.
struct Fnv {
    uint64_t h = 1469598103934665603ULL;
    void Add(const void* p, size_t n) {
        const unsigned char* b = (const unsigned char*)p;
        for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ULL;
    }
    // The terminating zero is hashed too, so "ab" followed by "c" differs from "a" followed by
    // "bc".
    void Add(const std::string& s) { Add(s.c_str(), s.size() + 1); }
    void Add(long v) { Add(&v, sizeof v); }
};

// What a query of the table can see, independent of where in the face it lies: its texts, columns,
// patterns and records (the indexes follow from those).
uint64_t Fingerprint(const TableInfo& t, const kxq::SegmentView& v) {
    Fnv f;
    f.Add(t.No());
    f.Add(t.Id());
    for (size_t c = 0; c < t.columnNames.size(); ++c) {
        f.Add(t.columnNames[c]);
        f.Add(t.columnSizes[c]);
    }
    for (const PatternInfo& p : t.patterns) {
        f.Add(p.name);
        f.Add(p.condition);
        for (const std::string& prm : p.params) f.Add(prm);
        f.Add((long)p.indexed);
    }
    // Position and length come from the segment itself, so the range is checked before its bytes
    // are read.
    if (t.dataOk && v.Contains(t.def.TblDataPos, t.def.TblDataLen))
        f.Add(v.pBase + t.def.TblDataPos, (size_t)t.def.TblDataLen);
    return f.h;
}

typedef std::map<std::string, uint64_t> Prints;  // table id -> fingerprint

// Faults found while reading are dropped here; a table that could not be read has no fingerprint
// and so later counts as changed.
void AddPrints(const kxq::SegmentView& v, Prints* out) {
    FaceInfo info;
    std::vector<std::string> faults;
    ReadFace(v, &info, &faults);
    for (const TableInfo& t : info.tables) out->emplace(t.Id(), Fingerprint(t, v));
}

bool Identical(const kxq::SegmentView& face, const std::vector<unsigned char>& image) {
    if (face.lSize < image.size() || memcmp(face.pBase, image.data(), image.size()) != 0) return false;
    // Bytes after the image must be zero, as in a freshly written face: a 100-byte image in a
    // 4096-byte face needs bytes 100 to 4095 clear.
    for (size_t i = image.size(); i < face.lSize; ++i)
        if (face.pBase[i]) return false;
    return true;
}

// Calls f with the current face of the group record, as queries read it, if there is one.
template <class F>
void WithCurrent(const GroupRecord& g, F f) {
    if (g.flag != 1 && g.flag != 2) return;
    KeyedSegment s;
    bool missing = false;
    std::string err;
    if (s.Open(g.flag == 1 ? g.keyA : g.keyB, &missing, &err) && s.Attach(false, &err))
        f(kxq::SegmentView{s.data(), s.size()});
}

}  // namespace

std::vector<TableChange> CompareWithPublished(const MngInfo& info, std::vector<GroupPlan>* plans) {
    std::map<std::string, Prints> old;  // stored group -> its current tables
    DirList current = CurrentDirectory(info);
    // Only groups the directory names get an entry, so the faces of other groups are not read for
    // fingerprints.
    for (const auto& e : current) old.emplace(e.second, Prints());
    for (const GroupRecord& g : info.groups) {
        auto it = old.find(g.name);
        if (it != old.end()) WithCurrent(g, [&](const kxq::SegmentView& v) { AddPrints(v, &it->second); });
    }
    std::map<std::string, std::string> oldGroupOf;
    for (const auto& e : current) oldGroupOf.emplace(e.first, e.second);
    std::vector<TableChange> out;
    for (GroupPlan& p : *plans) {
        // The image is made in a buffer only to compare it with what is published: with the face
        // at the group's position, and the tables that were published before with theirs.
        const GroupRecord* rec = nullptr;
        for (const GroupRecord& g : info.groups)
            if (!p.isNew && p.position == g.position) rec = &g;
        bool published = false;
        for (const ManifestTable& t : p.group->tables) published = published || oldGroupOf.count(t.table.tblId);
        Prints now;
        // Building the image costs a full copy of the group, so a new group without any published
        // table skips it.
        if (rec || published) {
            std::vector<unsigned char> image = ImageBytes(p);
            // A new or grown group has no rec and stays marked as changed. So does one whose
            // current face cannot be opened.
            if (rec) WithCurrent(*rec, [&](const kxq::SegmentView& v) { p.unchanged = Identical(v, image); });
            if (published) AddPrints(kxq::SegmentView{image.data(), image.size()}, &now);
        }
        for (const ManifestTable& t : p.group->tables) {
            TableChange c;
            c.id = t.table.tblId;
            c.group = p.group->name;
            auto was = oldGroupOf.find(c.id);
            if (was != oldGroupOf.end()) {
                c.oldGroup = was->second;
                auto before = old[was->second].find(c.id);
                bool same = before != old[was->second].end() && before->second == now[c.id];
                // Equal data is not enough: a table that moves to another stored group, or whose
                // group grows into "NAME~2", counts as changed.
                c.kind = same && was->second == p.storedName ? TABLE_UNCHANGED : TABLE_CHANGED;
                // Removes each table the manifest still has, so what remains in the map at the end
                // is what the publish drops.
                oldGroupOf.erase(was);
            }
            out.push_back(c);
        }
    }
    // Walks the list instead of the map to report drops in directory order; the erase below keeps
    // a repeated id from being reported twice.
    for (const auto& e : current) {
        if (!oldGroupOf.count(e.first)) continue;
        TableChange c;
        c.id = e.first;
        c.group = c.oldGroup = e.second;
        c.kind = TABLE_DROPPED;
        out.push_back(c);
        oldGroupOf.erase(e.first);
    }
    return out;
}

void PrintTableChanges(const std::vector<TableChange>& changes) {
    for (const TableChange& c : changes) {
        switch (c.kind) {
        case TABLE_ADDED: printf("table %s: added to group %s\n", c.id.c_str(), c.group.c_str()); break;
        case TABLE_CHANGED: printf("table %s: changed (group %s)\n", c.id.c_str(), c.group.c_str()); break;
        case TABLE_DROPPED: printf("table %s: dropped (it was in group %s)\n", c.id.c_str(), c.group.c_str()); break;
        case TABLE_UNCHANGED: break;
        }
    }
}

void PrintGroupPlans(const std::vector<GroupPlan>& plans, bool force) {
    for (const GroupPlan& p : plans) {
        const char* face = p.target == FACE_A ? "A" : "B";
        std::string line = "group " + p.group->name + ": " + std::to_string(p.image.size()) + " bytes";
        // A dry run prints before Publish clears the unchanged marks for force, so force has to be
        // considered here as well.
        if (p.unchanged && !force)
            line += ", unchanged: not rewritten";
        else if (p.grownFrom >= 0)
            line += ", outgrows position " + std::to_string(p.grownFrom) + ": grows into position " +
                    std::to_string(p.position) + " as " + p.storedName + ", new faces of " +
                    std::to_string(p.size[FACE_A]) + " bytes";
        else if (p.isNew)
            line += ", new at position " + std::to_string(p.position) + ", faces of " + std::to_string(p.size[FACE_A]) +
                    " bytes";
        else
            line += " into face " + std::string(face) + " of " + std::to_string(p.size[p.target]) + " bytes";
        printf("%s\n", line.c_str());
    }
}

}  // namespace kxshm
