// Publish, then query through the shared library as a host does (kxshm query --raw): every
// pattern kind returns exactly the records it should, byte for byte, in the order the library
// gives them (stored order for a scan, index order for an index). A republish switches faces, and
// AllDataOutput-back reads the face that stopped being current.
#include <gtest/gtest.h>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;
using kxtool::RunTool;
using kxtool::TempDir;

// Two groups, so that a lookup has to go beyond the first one. PART mixes indexed patterns with
// others that have no index, joins terms with both "and" and "or", and has one condition with a
// literal in place of a parameter. The @ after WEIGHT makes the comparison numeric. The column
// sizes are repeated in c_PartWidths and must be changed together with it.
const char c_Manifest[] = R"([[group]]
name = "PARTS"

[[group.table]]
id = "PART"
number = "P1"
data = "part.tsv"
columns = [
  { name = "CODE", size = 5 },
  { name = "NAME", size = 8 },
  { name = "KIND", size = 3 },
  { name = "WEIGHT", size = 8 },
]

[[group.table.pattern]]
name = "BY_CODE"
condition = "CODE = ?"
params = ["code"]
index = true

# Key 1 (NAME) lies after the width of column entry 0 (CODE, 5 bytes): a gap follows KIND.
[[group.table.pattern]]
name = "BY_KIND_NAME"
condition = "KIND = ? and NAME = ?"
params = ["kind", "name"]
index = true

[[group.table.pattern]]
name = "BY_NAME_HEAVIER"
condition = "NAME = ? and WEIGHT@ > ?"
params = ["name", "min"]
index = true

[[group.table.pattern]]
name = "WEIGHT_RANGE"
condition = "WEIGHT@ >= ? and WEIGHT@ <= ?"
params = ["min", "max"]

[[group.table.pattern]]
name = "NAME_OR_KIND"
condition = "NAME = ? or KIND = ?"
params = ["name", "kind"]

[[group.table.pattern]]
name = "NOT_KIND"
condition = "KIND != ?"
params = ["kind"]

[[group.table.pattern]]
name = "KIND_C"
condition = "KIND = C"

[[group]]
name = "TAGS"

[[group.table]]
id = "TAG"
number = 7
data = "tag.tsv"
columns = [{ name = "TAG", size = 4 }, { name = "LABEL", size = 10 }]

[[group.table.pattern]]
name = "BY_TAG"
condition = "TAG = ?"
params = ["tag"]
index = true
)";

// Column sizes of table PART in manifest order; Line pads the expected values to them.
const std::vector<long> c_PartWidths = {5, 8, 3, 8};
// Tests refer to these records by position, 0 to 7, so inserting one in the middle renumbers the
// expectations. The codes are not in sorted order, which makes stored order distinguishable from
// code order. Weights are written in several notations (1e1 is 10, 0x10 is 16), and the last name
// keeps two trailing blanks.
const std::vector<std::vector<std::string>> c_Parts = {
    {"P004", "bolt", "B", "1e1"}, {"P002", "nut", "A", "0.5"},    {"P003", "washer", "B", "0.25"},
    {"P001", "bolt", "A", "1.5"}, {"P005", "screw", "C", "0x10"}, {"P006", "nut", "A", "100"},
    {"P007", "bolt", "A", "-2"},  {"P008", "nut  ", "B", "7"},
};
// Shares no record with c_Parts, so a result shows at once which of the two publishes it was read
// from.
const std::vector<std::vector<std::string>> c_PartsLater = {{"Q001", "pin", "D", "3"}, {"Q002", "rivet", "D", "4"}};

// Builds a data file as publish reads it: values unpadded, tabs between them and a line feed after
// each record, the last included.
std::string Tsv(const std::string& header, const std::vector<std::vector<std::string>>& rows) {
    std::string s = header + "\n";
    for (const auto& r : rows) {
        for (size_t c = 0; c < r.size(); ++c) s += (c ? "\t" : "") + r[c];
        s += "\n";
    }
    return s;
}

// Builds one record as a raw query prints it, each value filled to its column width with 0x1F. For
// T2 and blue with widths 4 and 10 that is T2, two fill bytes, a tab, blue, six fill bytes and a
// line feed. No value may be longer than its width: the unsigned subtraction would wrap to a huge
// count and the string constructor would throw.
std::string Line(const std::vector<std::string>& values, const std::vector<long>& widths) {
    std::string s;
    for (size_t c = 0; c < values.size(); ++c) {
        s += values[c] + std::string((size_t)widths[c] - values[c].size(), '\x1F');
        s += c + 1 < values.size() ? "\t" : "\n";
    }
    return s;
}

// Expected raw result for the given positions, in the given order. The header names are not
// padded. An empty list gives the header alone, which is also what a query without a match prints.
std::string PartText(const std::vector<std::vector<std::string>>& table, const std::vector<int>& rows) {
    std::string s = "CODE\tNAME\tKIND\tWEIGHT\n";
    for (int r : rows) s += Line(table[r], c_PartWidths);
    return s;
}

class RoundTrip : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("m.toml", c_Manifest);
        dir.Write("part.tsv", Tsv("CODE\tNAME\tKIND\tWEIGHT", c_Parts));
        dir.Write("tag.tsv", "TAG\tLABEL\nT1\tred\nT2\tblue\n");
        Publish();
    }

    // Returns nothing because ASSERT_EQ needs a void function. A failure leaves only this
    // function: called from SetUp it still keeps the test from running, but called from a test
    // body it lets the test go on.
    void Publish() {
        RunResult r = kxtool::RunPublish(key, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Runs a raw query; what holds the table, the pattern and then name=value pairs. The log goes
    // into the temporary directory, so runs leave nothing elsewhere.
    RunResult Query(const std::vector<std::string>& what) {
        std::vector<std::string> args = {
            "query", "--raw", "--key", key.text(), "--library", kxtool::LibraryPath(), "--log", dir.path() + "/kx.log"};
        args.insert(args.end(), what.begin(), what.end());
        return RunTool(args, dir.path());
    }

    PrivateKey key;
    TempDir dir;
};

struct Case {
    std::vector<std::string> query;
    std::vector<int> rows;  // records of c_Parts, in the order the result must list them
};

// The expected rows follow from c_Parts. For WEIGHT_RANGE from 0.5 to 16 both ends count: 0.5 and
// 0x10 are in, while 0.25, 100 and -2 are out. For BY_NAME_HEAVIER the bolts weigh 10, 1.5 and -2,
// so a minimum of 1 leaves records 0 and 3.
TEST_F(RoundTrip, EveryPatternKindReturnsItsRecords) {
    const Case cases[] = {
        {{"PART", "BY_CODE", "code=P004"}, {0}},
        {{"PART", "BY_CODE", "code=P004 "}, {0}},                  // trailing blank of the bound value
        {{"PART", "BY_KIND_NAME", "kind=A", "name=nut"}, {1, 5}},  // two keys, equal keys in stored order
        {{"PART", "BY_KIND_NAME", "name=nut", "kind=B"}, {7}},     // pairs bind by name; stored "nut  "
        {{"PART", "BY_NAME_HEAVIER", "name=bolt", "min=1"}, {0, 3}},
        {{"PART", "WEIGHT_RANGE", "min=0.5", "max=16"}, {0, 1, 3, 4, 7}},  // 1e1 and 0x10 read as numbers
        {{"PART", "NAME_OR_KIND", "name=screw", "kind=B"}, {0, 2, 4, 7}},
        {{"PART", "NOT_KIND", "kind=A"}, {0, 2, 4, 7}},
        {{"PART", "KIND_C"}, {4}},
        {{"PART", "AllDataOutput"}, {0, 1, 2, 3, 4, 5, 6, 7}},
    };
    for (const Case& c : cases) {
        // Each query has at least a table and a pattern, so index 1 exists; a parameter may be
        // absent and is checked for.
        SCOPED_TRACE(c.query[1] + " " + (c.query.size() > 2 ? c.query[2] : ""));
        RunResult r = Query(c.query);
        std::string want = PartText(c_Parts, c.rows);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, want);
        // The result code is the length of the text, not a count of rows. The header takes 22
        // bytes and a record 28 (24 of widths, three tabs and a line feed), so one match gives
        // rc=50.
        EXPECT_EQ(r.err, "kxshm: query: rc=" + std::to_string(want.size()) + " (" + std::to_string(c.rows.size()) +
                             (c.rows.size() == 1 ? " row" : " rows") +
                             "): rows matched; the result is the length of the result text\n");
    }
}

// TAG belongs to the second group of the manifest, while the query names only the table and not
// its group.
TEST_F(RoundTrip, TheSecondGroupIsFoundThroughTheDirectory) {
    RunResult r = Query({"TAG", "BY_TAG", "tag=T2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "TAG\tLABEL\n" + Line({"T2", "blue"}, {4, 10}));
}

// The first case is a valid query that finds nothing: status 1, with the header still printed. The
// others are mistakes in the query: status 2, no output, and a second message that says what would
// have been accepted. Both texts are compared in full.
TEST_F(RoundTrip, NoMatchAndRefusalsKeepTheirCodes) {
    const std::string keyText = kxtool::PrintedKey(key.key());
    struct Refusal {
        std::vector<std::string> query;
        int status;
        std::string out, err;
    };
    // Typos are bad input (2), with what exists listed.
    const Refusal cases[] = {
        {{"PART", "BY_CODE", "code=P999"},
         1,
         PartText(c_Parts, {}),
         "kxshm: query: rc=0: no row matched; the text is the header line alone\n"},
        {{"PART", "WEIGHT_RANGE", "min=x", "max=1"},
         2,
         "",
         "kxshm: query: rc=-3: a numeric parameter is not a number\n"
         "kxshm: query: parameter min=x is not a number; pattern WEIGHT_RANGE of table PART compares it with "
         "column WEIGHT as a number\n"},
        {{"PART", "WEIGHT_RANGE", "min=1"},
         2,
         "",
         "kxshm: query: rc=-4: a pattern parameter is missing, unplaceable or empty\n"
         "kxshm: query: pattern WEIGHT_RANGE of table PART needs parameter max (it takes min, max); give it as "
         "max=VALUE\n"},
        {{"PART", "NO_SUCH"},
         2,
         "",
         "kxshm: query: rc=-2: no access pattern of that name\n"
         "kxshm: query: table PART has no pattern NO_SUCH; its patterns are BY_CODE, BY_KIND_NAME, "
         "BY_NAME_HEAVIER, WEIGHT_RANGE, NAME_OR_KIND, NOT_KIND, KIND_C, and AllDataOutput / AllDataOutput-back "
         "give every record\n"},
        {{"NO_SUCH", "AllDataOutput"},
         2,
         "",
         "kxshm: query: rc=-12: table id not in the table directory\n"
         "kxshm: query: table NO_SUCH is not in the table directory under key " +
             std::string(keyText) + "; its tables are PART, TAG\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.query[1]);
        RunResult r = Query(c.query);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// Two republishes are needed to show that the faces alternate. After the first, the later records
// are current and the original ones are behind; after the second it is the other way round.
TEST_F(RoundTrip, ARepublishSwitchesFacesAndTheOldFaceStaysReadable) {
    dir.Write("part.tsv", Tsv("CODE\tNAME\tKIND\tWEIGHT", c_PartsLater));
    Publish();
    EXPECT_EQ(Query({"PART", "AllDataOutput"}).out, PartText(c_PartsLater, {0, 1}));
    EXPECT_EQ(Query({"PART", "AllDataOutput-back"}).out, PartText(c_Parts, {0, 1, 2, 3, 4, 5, 6, 7}));
    // An indexed lookup must follow the switch as well, not only the listing of all records.
    EXPECT_EQ(Query({"PART", "BY_CODE", "code=Q002"}).out, PartText(c_PartsLater, {1}));

    dir.Write("part.tsv", Tsv("CODE\tNAME\tKIND\tWEIGHT", c_Parts));
    Publish();
    EXPECT_EQ(Query({"PART", "AllDataOutput"}).out, PartText(c_Parts, {0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(Query({"PART", "AllDataOutput-back"}).out, PartText(c_PartsLater, {0, 1}));
}

// The expected text is the one SetUp wrote to part.tsv, so --tsv has to drop the fill bytes and
// yet keep the trailing blanks that belong to a stored value.
TEST_F(RoundTrip, QueryOutputAsTsvPublishesBackTheSameRecords) {
    std::vector<std::string> args = {"query",     "--tsv",
                                     "--key",     key.text(),
                                     "--library", kxtool::LibraryPath(),
                                     "--log",     dir.path() + "/kx.log",
                                     "PART",      "AllDataOutput"};
    RunResult r = RunTool(args, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, Tsv("CODE\tNAME\tKIND\tWEIGHT", c_Parts));
}

// Level 0 is what a first publish without the key leaves. Once 4 has been published, a manifest
// that does not mention the level must not reset it.
TEST_F(RoundTrip, TheManifestsTraceLevelIsPublishedAndOtherwiseKept) {
    std::vector<std::string> show = {"trace-level", "--key", key.text()};
    EXPECT_EQ(RunTool(show).out, "trace level 0\n");
    // The key goes in front of the manifest because TOML assigns a key that follows a table header
    // to that table.
    dir.Write("m.toml", std::string("trace_level = 4\n") + c_Manifest);
    Publish();
    EXPECT_EQ(RunTool(show).out, "trace level 4\n");
    dir.Write("m.toml", c_Manifest);
    Publish();
    EXPECT_EQ(RunTool(show).out, "trace level 4\n");
}

// Counts the segments first, 1 + 2 * 2 = 5, so that the number reported by remove is checked
// against a known state.
TEST_F(RoundTrip, RemoveLeavesNoSegment) {
    ASSERT_EQ(key.Existing().size(), 5u);  // management segment and two faces of each of two groups
    std::vector<std::string> args = {"remove"};
    for (const std::string& a : key.Args()) args.push_back(a);
    RunResult r = RunTool(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "removed 5 segments of key " + kxtool::PrintedKey(key.key()) + "\n");
    EXPECT_TRUE(key.Existing().empty());
    EXPECT_FALSE(key.HasWriterState());
    // A second remove finds nothing left under the key and reports that with status 1.
    EXPECT_EQ(RunTool(args).status, 1);
}

}  // namespace
