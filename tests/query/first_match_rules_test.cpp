// Three walks that stop at a first match or a first end, each shown with data where going on
// would give another answer: the directory's first entry for a table id wins, the group list ends
// at its first empty name, and an odd last row of the parameter block belongs to no pair.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "KX_SHM0011.h"
#include "query/result_slots.h"
#include "support/segment_fixture.h"

namespace {

using kxt::Padded;
using kxt::Query;
using kxt::TestWorld;

const size_t c_SmallFace = 64u << 10;

kxw::Table OneRow(const std::string& id, const std::string& value) {
    kxw::Table t;
    t.tblId = id;
    t.columns = {{"V", 16}, {"N", 8}};
    t.rows = {{value, "5"}};
    t.patterns = {kxw::MakePattern("AT_LEAST", "N@ >= ?", {"n"})};
    return t;
}
std::string OneRowText(const std::string& value) { return "V\tN\n" + Padded(value, 16) + "\t" + Padded("5", 8) + "\n"; }

class FirstMatchRules : public ::testing::Test {
protected:
    void SetUp() override {
        for (int p = 0; p < 3; ++p) World().EnsureFaces(p, c_SmallFace);
        World().SetTraceLevel(0);
    }
    static TestWorld& World() { return TestWorld::Get(); }
    static bool LogHas(const std::string& s) { return World().ReadLog().find(s) != std::string::npos; }
};

TEST_F(FirstMatchRules, FirstDirectoryEntryOfATableIdWins) {
    TestWorld& w = World();
    w.SetGroups({{"G0", 1, 0, 0}, {"G1", 1, 0, 0}});
    ASSERT_TRUE(w.WriteTables(0, kxt::FACE_A, {OneRow("T", "from G0")}));
    ASSERT_TRUE(w.WriteTables(1, kxt::FACE_A, {OneRow("T", "from G1")}));
    // Both orders, so that neither group can win for a reason other than its place in the face.
    const std::vector<std::vector<std::string>> orders = {{"G0", "G1"}, {"G1", "G0"}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order[0] + " first");
        kxw::Directory dir;
        dir.faceA = {{"OTHER", order[1]}, {"T", order[0]}, {"T", order[1]}};
        w.SetDirectory(dir);
        kxt::QueryResult r = Query({"", "T", "AllDataOutput"});
        EXPECT_EQ(r.text, OneRowText("from " + order[0]));
    }
}

TEST_F(FirstMatchRules, GroupListEndsAtItsFirstEmptyName) {
    TestWorld& w = World();
    w.SetGroups({{"G0", 1, 0, 0}, {"", 1, 0, 0}, {"G2", 1, 0, 0}});
    ASSERT_TRUE(w.WriteTables(2, kxt::FACE_A, {OneRow("T2", "from G2")}));
    kxw::Directory dir;
    dir.faceA = {{"T2", "G2"}};
    w.SetDirectory(dir);
    w.TruncateLog();
    kxt::QueryResult r = Query({"", "T2", "AllDataOutput"});
    EXPECT_EQ(r.rc, -13);
    EXPECT_TRUE(LogHas("KX_SHM0011 共有メモリ論理エラー [G2] ****")) << w.ReadLog();
    EXPECT_FALSE(r.fetched);
    EXPECT_EQ(kxq::SlotsHeld(), 0);
}

TEST_F(FirstMatchRules, OddLastRowOfTheBlockBelongsToNoPair) {
    TestWorld& w = World();
    w.SetGroups({{"G0", 1, 0, 0}});
    ASSERT_TRUE(w.WriteTables(0, kxt::FACE_A, {OneRow("T", "v")}));
    kxw::Directory dir;
    dir.faceA = {{"T", "G0"}};
    w.SetDirectory(dir);
    // Rows 3 and 4 are a pair the pattern does not use; row 5 holds the parameter's name and row 6
    // a value that would match. prmNum 5 makes row 5 the last row in use, so row 6 is never read.
    char block[7][256] = {};
    const char* rows[] = {"", "T", "AT_LEAST", "unused", "x", "n", "1"};
    for (int i = 0; i < 7; ++i) strcpy(block[i], rows[i]);
    w.TruncateLog();
    EXPECT_EQ(KX_SHM0011_logic(5, block), -4);
    EXPECT_TRUE(LogHas(" **** 検索パラメータが共有メモリ検索項目にありません!!\n")) << w.ReadLog();
    EXPECT_TRUE(kxt::FetchOnly().fetched);
    // The same block with prmNum 6 pairs rows 5 and 6 and matches: the refusal above came from
    // where the block ends, not from the rows themselves.
    kxt::QueryResult whole = Query({"", "T", "AT_LEAST", "unused", "x", "n", "1"});
    EXPECT_EQ(whole.text, OneRowText("v"));
}

}  // namespace
