// kxshm inspect: what is published under a management key: trace level, groups with flags, keys,
// sizes and attach counts, both directory faces, and each face's tables and patterns.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <memory>

#include "KX_SHMCOM.h"
#include "commands.h"
#include "common.h"
#include "face_check.h"
#include "json_report.h"
#include "key_option.h"
#include "mng_view.h"

namespace kxshm {
namespace {

// Shows one management key as text, or hands it to InspectJson when JSON is asked for. Run
// resolves the key, fills a MngInfo through OpenPublished and passes it down the Print functions:
// the management segment, the groups with their two face segments, both directory faces, then the
// content of each face. Face segments are opened anew from the keys in the group records, so one
// that cannot be opened costs its own lines and the rest is still printed. Group flags 1 and 2
// stand for faces A and B, which the loops number 0 and 1.
const char* FlagMeaning(long flag) {
    return flag == 1 ? "face A current" : flag == 2 ? "face B current" : "no face current";
}

void PrintSegment(const char* label, const KeyedSegment& s) {
    printf("%s: key %s, %zu bytes, mode %s, %ld attached\n", label, KeyText(s.key()).c_str(), s.size(),
           ModeText(s.mode()).c_str(), s.attachCount());
}

void PrintDirectoryFace(const char* name, const std::vector<DirectoryEntry>& face, long count, bool current) {
    printf("directory face %s%s: %ld entries\n", name, current ? " (current)" : "", count);
    for (const DirectoryEntry& e : face) printf("  %-24s %s\n", e.tblId.c_str(), e.group.c_str());
}

void PrintPattern(const PatternInfo& p) {
    std::string params;
    for (const std::string& n : p.params) params += (params.empty() ? "" : " ") + n;
    if (p.indexed)
        printf("    pattern %s: index at %ld, %ld rows of %ld bytes: %s [%s]\n", p.name.c_str(), p.stPos, p.rowNm,
               p.recLn, p.condition.c_str(), params.c_str());
    else
        printf("    pattern %s: scan: %s [%s]\n", p.name.c_str(), p.condition.c_str(), params.c_str());
}

void PrintTable(const TableInfo& t) {
    printf("  table %s (number %s)", t.Id().c_str(), t.No().c_str());
    if (t.dataOk) printf(": %zu columns, %ld-byte records, %ld records", t.columnNames.size(), t.recLen, t.records);
    printf("\n");
    std::string cols;
    // columnSizes is read with the index of columnNames, so both must have the same length.
    for (size_t c = 0; c < t.columnNames.size(); ++c)
        cols += (c ? ", " : "") + t.columnNames[c] + " " + std::to_string(t.columnSizes[c]);
    if (!cols.empty()) printf("    columns: %s\n", cols.c_str());
    for (const PatternInfo& p : t.patterns) PrintPattern(p);
}

void PrintFace(const GroupRecord& g, int f) {
    key_t key = f == 0 ? g.keyA : g.keyB;
    // Faces count from 0 and flags from 1, so flag 2 matches f == 1, face B; a flag of 0 marks
    // neither face.
    bool current = g.flag == f + 1;
    // The line is left open here: either the error text or the table count ends it.
    printf("group %s face %c%s", g.name.c_str(), f == 0 ? 'A' : 'B', current ? " (current)" : "");
    KeyedSegment s;
    bool missing = false;
    std::string err;
    if (!s.Open(key, &missing, &err) || !s.Attach(false, &err)) {
        printf(": %s\n", err.c_str());
        return;
    }
    FaceInfo info;
    std::vector<std::string> faults;
    // The view points into the attached segment, so s must stay in scope while it is read. Faults
    // are collected beside the tables, so the readable part is shown first.
    ReadFace(kxq::SegmentView{s.data(), s.size()}, &info, &faults);
    printf(": %zu tables\n", info.tables.size());
    for (const TableInfo& t : info.tables) PrintTable(t);
    for (const std::string& fault : faults) printf("  unreadable: %s\n", fault.c_str());
}

void PrintGroups(const MngInfo& info) {
    for (const GroupRecord& g : info.groups) {
        std::string grown = GrownGroupName(g.name);
        if (!grown.empty()) grown = " (group " + grown + " of the manifest, grown into this position)";
        printf("group %d %s%s: flag %ld (%s), length %ld\n", g.position, g.name.c_str(), grown.c_str(), g.flag,
               FlagMeaning(g.flag), g.length);
        // Only Open is called here, not Attach: these lines need the segment's attributes and not
        // its content.
        for (int f = 0; f < 2; ++f) {
            KeyedSegment s;
            bool missing = false;
            std::string err;
            std::string label = std::string("  face ") + (f == 0 ? "A" : "B");
            if (s.Open(f == 0 ? g.keyA : g.keyB, &missing, &err))
                PrintSegment(label.c_str(), s);
            else
                printf("%s: %s\n", label.c_str(), err.c_str());
        }
    }
}

int Run(const std::string& keyOption, bool json) {
    key_t key;
    std::string err;
    if (!ResolveKey(keyOption, &key, &err)) {
        Complain("inspect", err);
        return KX_EXIT_USAGE;
    }
    if (json) return InspectJson(key);
    KeyedSegment mng;
    MngInfo info;
    int status = KX_EXIT_OK;
    // A failure here decides the exit status. Faces that fail later only print their error, and
    // the status stays KX_EXIT_OK.
    if (!OpenPublished("inspect", key, false, &mng, &info, &status)) return status;
    PrintSegment("management segment", mng);
    printf("trace level: %ld\n", info.traceLevel);
    printf("directory: flag %ld (face %c current), face A %ld entries, face B %ld entries\n", info.dirFlag,
           info.FaceACurrent() ? 'A' : 'B', info.countA, info.countB);
    PrintGroups(info);
    PrintDirectoryFace("A", info.faceA, info.countA, info.FaceACurrent());
    PrintDirectoryFace("B", info.faceB, info.countB, !info.FaceACurrent());
    for (const GroupRecord& g : info.groups)
        for (int f = 0; f < 2; ++f) PrintFace(g, f);
    return KX_EXIT_OK;
}

}  // namespace

void AddInspect(CLI::App& app, int* status) {
    // The option targets are filled during parsing, after this function has returned; the
    // callback's copies of the shared pointers keep them alive. status is a plain pointer and must
    // outlive the parse.
    auto key = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    CLI::App* sub = app.add_subcommand("inspect", "Show what is published under a management key");
    AddKeyOption(sub, key.get());
    sub->add_flag("--json", *json, "Print one JSON document instead of text");
    sub->callback([key, json, status] { *status = Run(*key, *json); });
}

}  // namespace kxshm
