// kxshm export writes a manifest and CSV data files that publish back to the same bytes: publish,
// export, publish the export under another key, and every segment agrees byte for byte apart from
// the face keys. Segments it cannot restate, or cannot trust, are refused with nothing written.
#include <gtest/gtest.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "KX_SHMCOM.h"
#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::ReadFile;
using kxtool::RunResult;
using kxtool::TempDir;

std::string Hex(key_t key) {
    char b[16];
    snprintf(b, sizeof b, "0x%08x", (unsigned)key);
    return b;
}

// The key of each group's current face, by group name, as inspect --json reports them (groups
// whose current face is gone left out).
std::map<std::string, key_t> CurrentFaces(const PrivateKey& key) {
    std::map<std::string, key_t> faces;
    RunResult r = kxtool::RunTool({"inspect", "--json", "--key", key.text()});
    EXPECT_EQ(r.status, 0) << r.err;
    if (r.status != 0) return faces;
    nlohmann::json doc = nlohmann::json::parse(r.out);
    for (const nlohmann::json& g : doc["groups"]) {
        long flag = g.at("flag");
        if (flag != 1 && flag != 2) continue;
        const nlohmann::json& face = g.at("faces").at(flag == 1 ? "A" : "B");
        if (face.contains("segment")) faces[g.at("name")] = (key_t)face.at("segment").at("key").get<long>();
    }
    return faces;
}

// Two groups; every table text, notes, scans and indexes with gaps between key fields, a trace
// level, and values with commas, quotes, tabs, line breaks and blanks at either end.
const char c_Manifest[] = R"(trace_level = 3

[[group]]
name = "PARTS"

[[group.table]]
id = "PART"
number = "P1"
name = "parts"
ac_type = "R"
text_name = "Parts list"
xml_file_name = "parts.xml"
data = "part.csv"
columns = [
  { name = "CODE", size = 5 },
  { name = "NAME", size = 12 },
  { name = "KIND", size = 3 },
  { name = "WEIGHT", size = 8 },
]

[[group.table.pattern]]
name = "BY_KIND_CODE"
condition = "KIND = ? and CODE = ?"
params = ["kind", "code"]
index = true
note = "two keys"

[[group.table.pattern]]
name = "HEAVY"
condition = "WEIGHT@ > 10"

[[group.table]]
id = "EMPTY"
number = 2
data = "empty.csv"
columns = [{ name = "X", size = 1 }]

[[group]]
name = "TAGS"

[[group.table]]
id = "TAG/1"
number = 7
data = "tag.tsv"
columns = [{ name = "TAG", size = 4 }, { name = "LABEL", size = 10 }]

[[group.table.pattern]]
name = "BY_TAG"
condition = "TAG = ?"
params = ["tag"]
index = true
)";

const char c_Parts[] =
    "CODE,NAME,KIND,WEIGHT\r\n"
    "P1,\"a,b\",X,12.5\r\n"
    "P2,\"say \"\"hi\"\"\",Y,3\r\n"
    "P3,\"tab\there\",X,40\r\n"
    "P4,\"two\r\nlines\",Y,-1\r\n"
    "P5,\" pad \",X,0\r\n"
    "P6,,X,7\r\n";

class Export : public ::testing::Test {
protected:
    void SetUp() override {
        src.Write("m.toml", c_Manifest);
        src.Write("part.csv", c_Parts);
        src.Write("empty.csv", "X\n");
        src.Write("tag.tsv", "TAG\tLABEL\nRED\tred\nBLUE\tblue, dark\n");
        RunResult r = kxtool::RunPublish(original, src.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }

    RunResult RunExport(const PrivateKey& key, const std::string& dir) {
        return kxtool::RunTool({"export", "--key", key.text(), dir});
    }

    TempDir src, out;
    PrivateKey original;
};

TEST_F(Export, PublishingTheExportGivesTheSameBytes) {
    std::string dir = out.path() + "/copy";
    RunResult r = RunExport(original, dir);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "exported 2 groups and 3 tables under key " + std::to_string(original.key()) + " (" +
                         Hex(original.key()) + ") to " + dir + "\n");
    PrivateKey copy;
    r = kxtool::RunPublishFile(copy, dir + "/manifest.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<unsigned char>> a = kxtool::KeylessSegments(original), b = kxtool::KeylessSegments(copy);
    ASSERT_EQ(a.size(), 5u);
    ASSERT_EQ(b.size(), a.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i] == b[i]) << "segment " << i << " differs";
    // The copy exports to the same files, apart from the keys named in the comments.
    std::string again = out.path() + "/again";
    ASSERT_EQ(RunExport(copy, again).status, 0);
    for (const char* f : {"data/PART.csv", "data/EMPTY.csv", "data/TAG_1.csv"})
        EXPECT_EQ(ReadFile(dir + "/" + f), ReadFile(again + "/" + f)) << f;
    auto body = [](const std::string& m) { return m.substr(m.find("\ntrace_level")); };
    EXPECT_EQ(body(ReadFile(dir + "/manifest.toml")), body(ReadFile(again + "/manifest.toml")));
    // Quotes only where a field needs them, and around empty values.
    EXPECT_EQ(ReadFile(dir + "/data/PART.csv"),
              "CODE,NAME,KIND,WEIGHT\r\n"
              "P1,\"a,b\",X,12.5\r\n"
              "P2,\"say \"\"hi\"\"\",Y,3\r\n"
              "P3,tab\there,X,40\r\n"
              "P4,\"two\r\nlines\",Y,-1\r\n"
              "P5, pad ,X,0\r\n"
              "P6,\"\",X,7\r\n");
    struct stat st;
    ASSERT_EQ(stat((dir + "/data/PART.csv").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0027, 0u) << "the copy is open to others";
}

TEST_F(Export, ReadsTheCurrentFaceOfEachGroup) {
    // A second publish with other tags makes TAGS switch to its other face; PARTS is unchanged, so
    // it keeps its face, and the first tags stay in the face TAGS no longer reads.
    std::map<std::string, key_t> before = CurrentFaces(original);
    src.Write("tag.tsv", "TAG\tLABEL\nGRAY\tgray\n");
    RunResult r = kxtool::RunPublish(original, src.path());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string dir = out.path() + "/copy";
    ASSERT_EQ(RunExport(original, dir).status, 0);
    EXPECT_EQ(ReadFile(dir + "/data/TAG_1.csv"), "TAG,LABEL\r\nGRAY,gray\r\n");
    PrivateKey copy;
    r = kxtool::RunPublishFile(copy, dir + "/manifest.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, key_t> a = CurrentFaces(original), b = CurrentFaces(copy);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_NE(a["TAGS"], before["TAGS"]) << "TAGS did not switch faces";
    EXPECT_EQ(a["PARTS"], before["PARTS"]);
    std::map<key_t, std::vector<unsigned char>> sa = original.Snapshot(), sb = copy.Snapshot();
    for (const char* g : {"PARTS", "TAGS"}) {
        ASSERT_TRUE(sa.count(a[g]) && sb.count(b[g])) << g;
        EXPECT_TRUE(sa[a[g]] == sb[b[g]]) << "group " << g;
    }
}

TEST_F(Export, SampleTablesRoundTrip) {
    PrivateKey sample, copy;
    std::string manifest = kxtool::SourceDir() + "/examples/sample/manifest.toml";
    RunResult r = kxtool::RunPublishFile(sample, manifest);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string dir = out.path() + "/sample";
    ASSERT_EQ(RunExport(sample, dir).status, 0);
    r = kxtool::RunPublishFile(copy, dir + "/manifest.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(kxtool::KeylessSegments(sample) == kxtool::KeylessSegments(copy));
}

TEST(ExportGrowth, TheSetIsExportedAsTheManifestNamedIt) {
    // G grows into a new position as G~2 and H leaves the manifest: the export holds G, under the
    // manifest's name, and not H, whose segments stay published but whose tables no query finds.
    const std::string g =
        "[[group]]\nname = \"G\"\n\n[[group.table]]\nid = \"ITEM\"\nnumber = 1\n"
        "data = \"items.tsv\"\ncolumns = [{ name = \"CODE\", size = 6 }, { name = \"NAME\", size = 8 }]\n";
    const std::string h =
        "\n[[group]]\nname = \"H\"\n\n[[group.table]]\nid = \"TAG\"\nnumber = 2\n"
        "data = \"tags.tsv\"\ncolumns = [{ name = \"TAG\", size = 4 }]\n";
    TempDir src, out;
    PrivateKey original, copy;
    std::string items = "CODE\tNAME\n";
    src.Write("items.tsv", items + "C0\tV\n");
    src.Write("tags.tsv", "TAG\nRED\n");
    src.Write("m.toml", g + h);
    RunResult r = kxtool::RunPublish(original, src.path());
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 0; i < 400; ++i) items += "C" + std::to_string(i) + "\tV400\n";
    src.Write("items.tsv", items);
    src.Write("m.toml", g);
    r = kxtool::RunPublish(original, src.path());
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_NE(r.out.find("as G~2"), std::string::npos) << r.out;

    std::string dir = out.path() + "/copy";
    r = kxtool::RunTool({"export", "--key", original.text(), dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("exported 1 groups and 1 tables"), std::string::npos) << r.out;
    std::string manifest = ReadFile(dir + "/manifest.toml");
    EXPECT_NE(manifest.find("# group G (stored as G~2): face A exported"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find("name = 'G'"), std::string::npos) << manifest;
    EXPECT_EQ(manifest.find("'H'"), std::string::npos) << manifest;
    r = kxtool::RunPublishFile(copy, dir + "/manifest.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, key_t> a = CurrentFaces(original), b = CurrentFaces(copy);
    ASSERT_TRUE(a.count("G~2") && b.count("G") && b.size() == 1) << b.size();
    std::map<key_t, std::vector<unsigned char>> sa = original.Snapshot(), sb = copy.Snapshot();
    EXPECT_TRUE(sa[a["G~2"]] == sb[b["G"]]) << "the grown group's face and the copy's differ";
}

TEST_F(Export, RefusesWhatItCannotTrustOrRestate) {
    std::string dir = out.path() + "/x";
    PrivateKey none;
    RunResult r = RunExport(none, dir);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kxshm: export: no management segment under key " + std::to_string(none.key()) + " (" +
                         Hex(none.key()) + ")\n");
    r = RunExport(original, out.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "kxshm: export: " + out.path() + " exists; export writes a new directory\n");

    // A NUL inside a stored value (the face check does not look at values): refused by name.
    size_t size = 0;
    unsigned char* face = kxtool::AttachForWrite(original.key() + 1, &size);
    ASSERT_NE(face, nullptr);
    ST_TblDef def;
    memcpy(&def, face + 8, sizeof def);
    face[def.TblDataPos + 5 + 1] = 0;  // the first record, column NAME ("a,b"), second byte
    r = RunExport(original, dir);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "kxshm: export: group PARTS face A: table PART: record 1, column NAME holds a NUL or fill byte "
              "inside its value, which no data file can give; nothing exported\n");
    // A data area that reaches past the segment: the face check's refusal.
    face[def.TblDataPos + 5 + 1] = ',';
    long len = (long)size;
    memcpy(face + 8 + offsetof(ST_TblDef, TblDataLen), &len, sizeof len);
    r = RunExport(original, dir);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("kxshm: export: group PARTS face A: table PART: "), std::string::npos) << r.err;
    shmdt(face);
    struct stat st;
    EXPECT_NE(lstat(dir.c_str(), &st), 0) << "a refused export left a directory";
}

}  // namespace
