// kxshm check: validates a published set the way queries read it and lists every problem. The
// rules for data segments are the library's own (face_check); the management segment is judged by
// what a query does with each record.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <map>
#include <memory>
#include <set>

#include "KX_SHMCOM.h"
#include "commands.h"
#include "common.h"
#include "face_check.h"
#include "json_report.h"
#include "key_option.h"
#include "mng_view.h"

namespace kxshm {
namespace {

struct Tally {
    std::vector<std::string> problems;
    std::vector<std::pair<std::string, std::string>> items;  // the same problems as where and what
    size_t faces = 0, tables = 0, patterns = 0, indexes = 0;
    void Add(const std::string& where, const std::string& what) {
        problems.push_back(where + ": " + what);
        items.emplace_back(where, what);
    }
};

void CheckGroups(const MngInfo& info, Tally* t) {
    if (info.lastPlaceUsed) t->Add("group list", "the 101st place holds a group; queries read at most 100");
    std::set<std::string> seen;
    for (const GroupRecord& g : info.groups) {
        std::string where = "group " + g.name;
        if (!g.nameTerminated) t->Add(where, "name fills its 32 bytes without a terminator");
        if (!seen.insert(g.name).second) t->Add(where, "listed twice; queries use only the first");
        if (g.flag != 1 && g.flag != 2)
            t->Add(where, "flag " + std::to_string(g.flag) + " is neither 1 nor 2 (queries get -14)");
    }
}

void CheckDirectoryFace(const char* name, const std::vector<DirectoryEntry>& face, long count, Tally* t) {
    std::string where = std::string("directory face ") + name;
    if (count < 0 || count > KX_DIR_ENTRIES)
        t->Add(where, "entry count " + std::to_string(count) + " is outside 0.." + std::to_string(KX_DIR_ENTRIES));
    std::set<std::string> seen;
    for (const DirectoryEntry& e : face) {
        if (!e.terminated) t->Add(where + ": table " + e.tblId, "entry text fills its field without a terminator");
        if (!seen.insert(e.tblId).second) t->Add(where + ": table " + e.tblId, "listed twice; queries use the first");
    }
}

// The current directory face must lead every table id to a group and to a definition in the
// group's current face.
void CheckDirectoryTargets(const MngInfo& info, const std::map<std::string, FaceInfo>& current, Tally* t) {
    const std::vector<DirectoryEntry>& face = info.FaceACurrent() ? info.faceA : info.faceB;
    for (const DirectoryEntry& e : face) {
        std::string where = "directory: table " + e.tblId;
        const GroupRecord* g = info.Group(e.group);
        if (!g) {
            t->Add(where, "names group " + e.group + ", which the group list lacks (queries get -13)");
            continue;
        }
        auto it = current.find(g->name);
        if (it == current.end()) continue;  // the face itself is reported
        bool found = false;
        for (const TableInfo& ti : it->second.tables) {
            if (ti.Id() != e.tblId) continue;
            found = !ti.No().empty();
            break;
        }
        if (!found) t->Add(where, "not defined in the current face of group " + g->name + " (queries get -1)");
    }
}

// Which queries can meet a fault in face f of group g: after a publish was killed while writing a
// face that is not current, its faults reach only AllDataOutput-back, or nothing at all.
bool Listed(const MngInfo& info, const GroupRecord& g) {
    for (const DirectoryEntry& e : info.FaceACurrent() ? info.faceA : info.faceB)
        if (e.group == g.name) return true;
    return false;
}

std::string ReachNote(const MngInfo& info, const GroupRecord& g, int f) {
    if (!Listed(info, g)) return " (no query reads this face: the directory names no table of the group)";
    if (g.flag != f + 1) return " (only AllDataOutput-back reads this face: it is not current)";
    return "";
}

void CheckFaces(const MngInfo& info, Tally* t, std::map<std::string, FaceInfo>* current) {
    for (const GroupRecord& g : info.groups) {
        for (int f = 0; f < 2; ++f) {
            std::string where = "group " + g.name + " face " + (f == 0 ? "A" : "B");
            KeyedSegment s;
            bool missing = false;
            std::string err;
            if (!s.Open(f == 0 ? g.keyA : g.keyB, &missing, &err) || !s.Attach(false, &err)) {
                // A position whose group grew away keeps its record and loses its segments; while
                // the directory names none of its tables, no query goes there.
                if (!(missing && !Listed(info, g))) t->Add(where, err + " (queries of the group get -10)");
                continue;
            }
            FaceInfo fi;
            std::vector<std::string> faults;
            CheckFace(kxq::SegmentView{s.data(), s.size()}, &fi, &faults);
            for (const std::string& fault : faults) t->Add(where, fault + ReachNote(info, g, f));
            t->faces++;
            t->tables += fi.tables.size();
            for (const TableInfo& ti : fi.tables) {
                t->patterns += ti.patterns.size();
                for (const PatternInfo& p : ti.patterns) t->indexes += p.indexed;
            }
            if (g.flag == f + 1) current->emplace(g.name, std::move(fi));
        }
    }
}

int Run(const std::string& keyOption, bool json) {
    key_t key;
    std::string err;
    if (!ResolveKey(keyOption, &key, &err)) {
        Complain("check", err);
        return KX_EXIT_USAGE;
    }
    KeyedSegment mng;
    MngInfo info;
    int status = KX_EXIT_OK;
    if (!OpenPublished("check", key, false, &mng, &info, &status)) return status;
    Tally t;
    CheckGroups(info, &t);
    CheckDirectoryFace("A", info.faceA, info.countA, &t);
    CheckDirectoryFace("B", info.faceB, info.countB, &t);
    std::map<std::string, FaceInfo> current;
    CheckFaces(info, &t, &current);
    CheckDirectoryTargets(info, current, &t);
    if (json) {
        PrintCheckJson(t.items, CheckCounts{info.groups.size(), t.faces, t.tables, t.patterns, t.indexes});
        return t.problems.empty() ? KX_EXIT_OK : KX_EXIT_NOT_FOUND;
    }
    for (const std::string& p : t.problems) printf("%s\n", p.c_str());
    size_t n = t.problems.size();
    std::string verdict = n == 0 ? "no problems" : n == 1 ? "1 problem" : std::to_string(n) + " problems";
    printf("%s: %zu groups, %zu faces, %zu tables, %zu patterns, %zu indexes checked\n", verdict.c_str(),
           info.groups.size(), t.faces, t.tables, t.patterns, t.indexes);
    return t.problems.empty() ? KX_EXIT_OK : KX_EXIT_NOT_FOUND;
}

}  // namespace

void AddCheck(CLI::App& app, int* status) {
    auto key = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    CLI::App* sub = app.add_subcommand("check", "Validate what is published the way queries read it");
    AddKeyOption(sub, key.get());
    sub->add_flag("--json", *json, "Print one JSON document instead of text");
    sub->callback([key, json, status] { *status = Run(*key, *json); });
}

}  // namespace kxshm
