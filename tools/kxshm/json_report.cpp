// Builds the JSON documents of inspect --json and check --json from the tool's segment views.
#include "json_report.h"

#include <stdio.h>

#include <nlohmann/json.hpp>

#include "common.h"
#include "face_check.h"
#include "mng_view.h"

namespace kxshm {
namespace {

using nlohmann::json;

// Turns the opened segments into one JSON value and prints it once, at the end. InspectJson
// assembles the document from small builders, each returning a value for its caller to nest: Face
// calls Table, Table calls Pattern. A face that cannot be opened or attached becomes an error
// member inside its own object, so the document stays whole. Print passes a replacing error
// handler because the library's default one throws on invalid UTF-8.
void Print(const json& doc) {
    std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
    printf("%s\n", text.c_str());
}

json Segment(const KeyedSegment& s) {
    return {{"key", (long)s.key()}, {"size", s.size()}, {"mode", ModeText(s.mode())}, {"attached", s.attachCount()}};
}

json Directory(const std::vector<DirectoryEntry>& face, long count, bool current) {
    // Starting from json::array() makes an empty face print as [] and not as null.
    json entries = json::array();
    for (const DirectoryEntry& e : face) entries.push_back({{"table", e.tblId}, {"group", e.group}});
    return {{"count", count}, {"current", current}, {"entries", entries}};
}

json Pattern(const PatternInfo& p) {
    // index is null for a scan, so the member exists for both kinds of pattern.
    json j = {{"name", p.name}, {"condition", p.condition}, {"params", p.params}, {"index", nullptr}};
    if (p.indexed) j["index"] = {{"position", p.stPos}, {"rows", p.rowNm}, {"row_length", p.recLn}};
    return j;
}

json Table(const TableInfo& t) {
    json columns = json::array();
    for (size_t c = 0; c < t.columnNames.size(); ++c)
        columns.push_back({{"name", t.columnNames[c]}, {"size", t.columnSizes[c]}});
    json patterns = json::array();
    for (const PatternInfo& p : t.patterns) patterns.push_back(Pattern(p));
    json j = {{"id", t.Id()}, {"number", t.No()}, {"columns", columns}, {"patterns", patterns}};
    // Both arms are json so that the conditional has one type. null marks a table without dataOk,
    // which keeps it distinct from one with 0 records.
    j["record_length"] = t.dataOk ? json(t.recLen) : json(nullptr);
    j["records"] = t.dataOk ? json(t.records) : json(nullptr);
    return j;
}

json Face(const GroupRecord& g, int f) {
    KeyedSegment s;
    bool missing = false;
    std::string err;
    json j = {{"current", g.flag == f + 1}};
    // Without an open segment only the key from the group record can be given; once it opens, the
    // key is inside segment.
    if (!s.Open(f == 0 ? g.keyA : g.keyB, &missing, &err)) {
        j["key"] = (long)(f == 0 ? g.keyA : g.keyB);
        j["error"] = err;
        return j;
    }
    j["segment"] = Segment(s);
    // A face that opens but cannot be attached keeps its segment member next to error and has no
    // tables member.
    if (!s.Attach(false, &err)) {
        j["error"] = err;
        return j;
    }
    FaceInfo info;
    std::vector<std::string> faults;
    ReadFace(kxq::SegmentView{s.data(), s.size()}, &info, &faults);
    json tables = json::array();
    for (const TableInfo& t : info.tables) tables.push_back(Table(t));
    j["tables"] = tables;
    j["unreadable"] = faults;
    return j;
}

}  // namespace

int InspectJson(key_t key) {
    KeyedSegment mng;
    MngInfo info;
    int status = KX_EXIT_OK;
    // This function has printed nothing yet, so a failure here leaves no partial document.
    if (!OpenPublished("inspect", key, false, &mng, &info, &status)) return status;
    json groups = json::array();
    for (const GroupRecord& g : info.groups) {
        groups.push_back({{"position", g.position},
                          {"name", g.name},
                          {"flag", g.flag},
                          {"length", g.length},
                          {"faces", {{"A", Face(g, 0)}, {"B", Face(g, 1)}}}});
    }
    // Members come out sorted by name, since nlohmann::json keeps objects in a std::map; the order
    // written here has no effect on the output.
    json doc = {{"management", Segment(mng)},
                {"trace_level", info.traceLevel},
                {"directory",
                 {{"flag", info.dirFlag},
                  {"faces",
                   {{"A", Directory(info.faceA, info.countA, info.FaceACurrent())},
                    {"B", Directory(info.faceB, info.countB, !info.FaceACurrent())}}}}},
                {"groups", groups}};
    Print(doc);
    return KX_EXIT_OK;
}

void PrintCheckJson(const std::vector<std::pair<std::string, std::string>>& problems, const CheckCounts& counts) {
    json list = json::array();
    for (const auto& p : problems) list.push_back({{"where", p.first}, {"what", p.second}});
    Print({{"problems", list},
           {"checked",
            {{"groups", counts.groups},
             {"faces", counts.faces},
             {"tables", counts.tables},
             {"patterns", counts.patterns},
             {"indexes", counts.indexes}}}});
}

}  // namespace kxshm
