// Reads each group's current face through the bounded view and the face checker.
#include "export_reader.h"

#include <string.h>

#include <map>
#include <set>

#include "KX_SHMCOM.h"
#include "common.h"
#include "core/field_compare.h"

namespace kxshm {
namespace {

// A pattern row the publisher writes: without an index, fields 4 and 5 are "0"; the parameter
// names follow field 5 with no empty field among them.
bool PatternRestatable(const PatternInfo& p) {
    if (!p.indexed && (p.rowLenText != "0" || p.rowNumText != "0")) return false;
    return p.fieldCount == 6 + (int)p.params.size();
}

bool ReadRecords(const kxq::SegmentView& v, ExportedTable* t, std::string* err) {
    const TableInfo& ti = t->info;
    for (long n = 0; n < ti.records; ++n) {
        const unsigned char* rec = v.At(ti.def.TblDataPos + n * ti.recLen, ti.recLen);
        if (!rec) {  // the face check has already placed the data area inside the segment
            *err = "table " + ti.Id() + ": record " + std::to_string(n) + " lies outside its segment";
            return false;
        }
        std::vector<std::string> row;
        for (size_t c = 0; c < ti.columnSizes.size(); ++c) {
            long len = kxq::StoredLength(rec, ti.columnSizes[c]);
            std::string value((const char*)rec, (size_t)len);
            if (value.find('\0') != std::string::npos || value.find((char)KX_FILL_BYTE) != std::string::npos) {
                *err = "table " + ti.Id() + ": record " + std::to_string(n + 1) + ", column " + ti.columnNames[c] +
                       " holds a NUL or fill byte inside its value, which no data file can give";
                return false;
            }
            row.push_back(std::move(value));
            rec += ti.columnSizes[c];
        }
        t->rows.push_back(std::move(row));
    }
    return true;
}

bool ReadGroup(const GroupRecord& g, ExportedGroup* out, std::string* err) {
    out->record = g;
    if (g.flag != 1 && g.flag != 2) {
        *err = "group " + g.name + " has no current face (flag " + std::to_string(g.flag) + ")";
        return false;
    }
    out->face = g.flag == 1 ? 'A' : 'B';
    const std::string where = "group " + g.name + " face " + out->face + ": ";
    KeyedSegment s;
    bool missing = false;
    if (!s.Open(g.flag == 1 ? g.keyA : g.keyB, &missing, err) || !s.Attach(false, err)) {
        *err = where + *err;
        return false;
    }
    kxq::SegmentView v{s.data(), s.size()};
    FaceInfo face;
    std::vector<std::string> faults;
    CheckFace(v, &face, &faults);
    if (!faults.empty()) {
        *err = where + faults[0] + (faults.size() > 1 ? " (and " + std::to_string(faults.size() - 1) + " more)" : "");
        return false;
    }
    for (const TableInfo& ti : face.tables) {
        ExportedTable t;
        t.info = ti;
        if (ti.No().empty()) {
            *err = where + "table " + ti.Id() + " has an empty table number and counts as absent";
            return false;
        }
        for (const PatternInfo& p : ti.patterns) {
            if (!PatternRestatable(p)) {
                *err = where + "table " + ti.Id() + ": pattern " + p.name +
                       " has stored fields that a manifest cannot give";
                return false;
            }
        }
        if (!ReadRecords(v, &t, err)) {
            *err = where + *err;
            return false;
        }
        out->tables.push_back(std::move(t));
    }
    return true;
}

}  // namespace

bool ReadPublishedGroups(const MngInfo& info, std::vector<ExportedGroup>* out, std::string* err) {
    std::set<std::string> named;
    for (const DirectoryEntry& e : info.FaceACurrent() ? info.faceA : info.faceB) named.insert(e.group);
    for (const GroupRecord& g : info.groups) {
        ExportedGroup eg;
        if (named.count(g.name)) {
            if (!ReadGroup(g, &eg, err)) return false;
        } else {
            std::string ignored;
            if (!ReadGroup(g, &eg, &ignored) || !eg.tables.empty()) continue;
        }
        out->push_back(std::move(eg));
    }
    // A grown group goes back to its manifest name, unless another group of the set holds it.
    std::map<std::string, int> uses;
    for (ExportedGroup& eg : *out) {
        std::string grown = GrownGroupName(eg.record.name);
        eg.name = grown.empty() ? eg.record.name : grown;
        ++uses[eg.name];
    }
    for (ExportedGroup& eg : *out)
        if (uses[eg.name] > 1) eg.name = eg.record.name;
    return true;
}

}  // namespace kxshm
