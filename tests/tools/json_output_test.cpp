// The --json forms of inspect and check against a published set: they carry what the text forms
// say (check: the same problems, the same exit status), describe the tables as published, and stay
// valid JSON when a segment holds bytes that are not UTF-8.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/shm.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "KX_SHMCOM.h"
#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;
using kxtool::RunTool;
using kxtool::TempDir;
using nlohmann::json;

// The appended block opens with group.table.pattern, which TOML attaches to the last table opened
// before it, so the shared manifest has to end inside ITEM. CHEAP asks for no index, which gives
// the tests one pattern with an index and one without.
const std::string c_Manifest = std::string(kxtool::c_ItemManifest) + R"(
[[group.table.pattern]]
name = "CHEAP"
condition = "PRICE@ < ?"
params = ["below"]
)";

const char c_Items[] = "CODE\tNAME\tPRICE\nA01\tPEN\t100\nA02\tINK\t250\nB01\tPAD\t75\n";

// GoogleTest builds a new fixture for each test, so a management segment altered by one test is
// never seen by another. A failed ASSERT in SetUp also keeps the test body from running.
class JsonOutput : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("m.toml", c_Manifest);
        dir.Write("items.tsv", c_Items);
        RunResult r = kxtool::RunPublish(key, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }

    RunResult Run(const std::vector<std::string>& args) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--key", key.text()});
        return RunTool(all);
    }

    // Writes bytes into the management segment at offset.
    void PokeManagement(long offset, const void* bytes, size_t n) {
        // The write goes straight into the live segment, so the next tool run sees it; detaching
        // does not undo it. A failed ASSERT here leaves only this helper, and the calling test
        // goes on.
        size_t size = 0;
        unsigned char* mng = kxtool::AttachForWrite(key.key(), &size);
        ASSERT_NE(mng, nullptr);
        memcpy(mng + offset, bytes, n);
        shmdt(mng);
    }

    PrivateKey key;
    TempDir dir;
};

json Parse(const std::string& text) {
    // With exceptions turned off, bad text yields a discarded value instead of a throw, so the
    // failure can print the whole output.
    json doc = json::parse(text, nullptr, false);
    EXPECT_FALSE(doc.is_discarded()) << text;
    return doc;
}

TEST_F(JsonOutput, InspectDescribesThePublishedTables) {
    RunResult r = Run({"inspect", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    json doc = Parse(r.out);
    EXPECT_EQ(doc["management"]["key"], (long)key.key());
    EXPECT_EQ(doc["management"]["size"], KX_MNG_LAYOUT_END);
    const json& dirA = doc["directory"]["faces"]["A"];
    EXPECT_EQ(dirA["current"], true);
    // Comparing parsed values ignores the order of object keys and spacing, but array order still
    // counts.
    EXPECT_EQ(dirA["entries"], json::parse(R"([{"table": "ITEM", "group": "G"}])"));
    ASSERT_EQ(doc["groups"].size(), 1u);
    const json& g = doc["groups"][0];
    EXPECT_EQ(g["name"], "G");
    EXPECT_EQ(g["flag"], 1);
    EXPECT_EQ(g["faces"]["A"]["current"], true);
    // A single publish fills face A only; B must still show an empty array, not null.
    EXPECT_EQ(g["faces"]["B"]["tables"], json::array());
    const json& t = g["faces"]["A"]["tables"][0];
    EXPECT_EQ(t["id"], "ITEM");
    EXPECT_EQ(t["number"], "1");
    EXPECT_EQ(t["records"], 3);
    // The column sizes added up: 4 + 6 + 8 = 18.
    EXPECT_EQ(t["record_length"], 18);
    EXPECT_EQ(t["columns"], json::parse(R"([{"name": "CODE", "size": 4}, {"name": "NAME", "size": 6},
                                             {"name": "PRICE", "size": 8}])"));
    ASSERT_EQ(t["patterns"].size(), 2u);
    EXPECT_EQ(t["patterns"][0]["name"], "BY_CODE");
    EXPECT_EQ(t["patterns"][0]["params"], json::parse(R"(["code"])"));
    EXPECT_EQ(t["patterns"][0]["index"]["rows"], 3);
    EXPECT_EQ(t["patterns"][1]["condition"], "PRICE@ < ?");
    EXPECT_TRUE(t["patterns"][1]["index"].is_null());
}

TEST_F(JsonOutput, CheckListsTheProblemsTheTextFormLists) {
    // Flags 1 and 2 select face A and B, so 3 selects neither.
    long flag = 3;
    PokeManagement(KX_MNG_GROUP_LIST_OFS + offsetof(ST_ShmDef, ShmFlg), &flag, sizeof flag);
    // One byte is enough: it turns the first directory entry's group name from G into H, a group
    // that does not exist, and leaves the terminator in place.
    PokeManagement(KX_MNG_DIR_FACE_A_OFS + offsetof(ST_TblShmDef, ShmName), "H", 1);
    RunResult text = Run({"check"});
    RunResult js = Run({"check", "--json"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(js.status, text.status);
    json doc = Parse(js.out);
    std::string lines;
    // Joining the problems in array order rebuilds the text form, so a difference in wording or
    // order fails the comparison.
    for (const json& p : doc["problems"])
        lines += p["where"].get<std::string>() + ": " + p["what"].get<std::string>() + "\n";
    std::string summary = "2 problems: 1 groups, 2 faces, 1 tables, 2 patterns, 1 indexes checked\n";
    EXPECT_EQ(lines + summary, text.out);
    EXPECT_EQ(doc["checked"], json::parse(R"({"groups": 1, "faces": 2, "tables": 1, "patterns": 2, "indexes": 1})"));
}

TEST_F(JsonOutput, BytesThatAreNotUtf8StillGiveValidJson) {
    const char name[] = "G\xff\xfe";
    // sizeof counts the terminating NUL, so four bytes are written and the name ends after the two
    // bad bytes.
    PokeManagement(KX_MNG_GROUP_LIST_OFS + offsetof(ST_ShmDef, ShmName), name, sizeof name);
    for (const char* command : {"inspect", "check"}) {
        SCOPED_TRACE(command);
        RunResult r = Run({command, "--json"});
        // The directory entry still says G, so check may report problems and exit 1; only status 3
        // is ruled out.
        EXPECT_NE(r.status, 3) << r.err;
        json doc = Parse(r.out);
        if (std::string(command) == "inspect") {
            // Neither 0xff nor 0xfe can occur in UTF-8; each becomes its own U+FFFD, three bytes
            // long, so the name grows from 3 bytes to 7.
            EXPECT_EQ(doc["groups"][0]["name"], "G\xef\xbf\xbd\xef\xbf\xbd");
        }
    }
}

TEST(JsonOutputWithoutSegments, NothingPublishedIsExitOneWithoutJson) {
    PrivateKey key;
    for (const char* command : {"inspect", "check"}) {
        RunResult r = RunTool({command, "--json", "--key", key.text()});
        EXPECT_EQ(r.status, 1) << command;
        // Standard output stays empty, so a caller must look at the status before parsing.
        EXPECT_EQ(r.out, "") << command;
        EXPECT_NE(r.err.find("no management segment under key"), std::string::npos) << command;
    }
}

}  // namespace
