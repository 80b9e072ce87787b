// Queries at the library's limits, and one step past them: 100 memory groups, 4,096 directory
// entries, 20 condition terms, 43 pattern fields, 767-byte pattern fields, 255-byte names and
// values, a result that doubles its buffer four times, and 10,000 slots held by one thread.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "KX_SHM0011.h"
#include "KX_SHMCOM.h"
#include "query/result_slots.h"
#include "query/result_text.h"
#include "support/segment_fixture.h"

namespace {

using kxt::Padded;
using kxt::Query;
using kxt::TestWorld;

const size_t c_SmallFace = 64u << 10;

kxw::Table OneRow(const std::string& id, const std::string& value) {
    kxw::Table t;
    t.tblId = id;
    t.columns = {{"V", 16}};
    t.rows = {{value}};
    return t;
}
std::string OneRowText(const std::string& value) { return "V\n" + Padded(value, 16) + "\n"; }

kxw::Pattern Raw(std::vector<std::string> fields) {
    kxw::Pattern p;
    p.rawFields = std::move(fields);
    return p;
}

class Limits : public ::testing::Test {
protected:
    // Position 0 is made first and large enough for the largest table here; the size of a face's
    // first use stays for the whole process.
    void SetUp() override { World().EnsureFaces(0, 32u << 20); }
    static TestWorld& World() { return TestWorld::Get(); }
    // Group "G0" at position 0 holds the tables in face A; the directory lists them.
    static void PublishAtZero(const std::vector<kxw::Table>& tables) { ASSERT_TRUE(World().Publish(tables, 0)); }
    static bool LogHas(const std::string& s) { return World().ReadLog().find(s) != std::string::npos; }
};

TEST_F(Limits, HundredGroupsAreServedAndAGroupInTheLastPlaceIsNot) {
    TestWorld& w = World();
    // Positions 0..99 are groups; the 101st place of the list holds a named record too, so the
    // list has no empty record to end it and the walk stops after 100 records.
    std::vector<kxt::GroupSpec> groups;
    kxw::Directory dir;
    for (int p = 0; p <= KX_GROUP_MAX; ++p) {
        w.EnsureFaces(p, c_SmallFace);
        groups.push_back({"G" + std::to_string(p), 1, 0, 0});
        dir.faceA.push_back({"L" + std::to_string(p), "G" + std::to_string(p)});
    }
    w.SetTraceLevel(0);
    w.SetGroups(groups);
    w.SetDirectory(dir);
    for (int p = 0; p <= KX_GROUP_MAX; ++p)
        ASSERT_TRUE(w.WriteTables(p, kxt::FACE_A, {OneRow("L" + std::to_string(p), "g" + std::to_string(p))}));
    for (int p = 0; p < KX_GROUP_MAX; ++p) {
        kxt::QueryResult r = Query({"", "L" + std::to_string(p), "AllDataOutput"});
        ASSERT_EQ(r.text, OneRowText("g" + std::to_string(p))) << "group position " << p;
    }
    w.TruncateLog();
    EXPECT_EQ(Query({"", "L100", "AllDataOutput"}).rc, -13);
    EXPECT_TRUE(LogHas("KX_SHM0011 共有メモリ論理エラー [G100] ****"));
}

TEST_F(Limits, DirectoryOf4096EntriesIsSearchedToItsLastEntryAndNoFurther) {
    TestWorld& w = World();
    w.SetTraceLevel(0);
    w.SetGroups({{"G0", 1, 0, 0}});
    ASSERT_TRUE(w.WriteTables(0, kxt::FACE_A, {OneRow("LAST", "last"), OneRow("BEYOND", "beyond")}));
    kxw::Directory dir;
    for (int x = 0; x < KX_DIR_ENTRIES - 1; ++x) dir.faceA.push_back({"E" + std::to_string(x), "G0"});
    dir.faceA.push_back({"LAST", "G0"});
    // Directory face B follows face A directly: with a face-A count above 4,096 its first entry
    // would be read as entry 4,096 of face A.
    dir.faceB.push_back({"BEYOND", "G0"});
    struct Case {
        long flag, countA;
        const char* id;
        int rc;
    };
    const Case cases[] = {
        {1, KX_DIR_ENTRIES, "LAST", (int)OneRowText("last").size()},
        {1, KX_DIR_ENTRIES + 1, "BEYOND", -12},
        {1, 1L << 40, "BEYOND", -12},
        {1, KX_DIR_ENTRIES - 1, "LAST", -12},
        {2, KX_DIR_ENTRIES, "BEYOND", (int)OneRowText("beyond").size()},
    };
    for (const Case& c : cases) {
        dir.flag = c.flag;
        dir.countA = c.countA;
        w.SetDirectory(dir);
        EXPECT_EQ(Query({"", c.id, "AllDataOutput"}).rc, c.rc) << c.id << " with count " << c.countA;
    }
}

// A table of 25 one-byte columns C0..C24 and three records, for conditions of many terms.
kxw::Table ManyColumns(std::vector<kxw::Pattern> patterns, const std::string& id = "WIDE") {
    kxw::Table t;
    t.tblId = id;
    for (int c = 0; c < 25; ++c) t.columns.push_back({"C" + std::to_string(c), 1});
    for (const char* v : {"a", "b", "c"}) t.rows.push_back(std::vector<std::string>(25, v));
    t.patterns = std::move(patterns);
    return t;
}
std::string WideRow(char v) {
    std::string s;
    for (int c = 0; c < 25; ++c) s += std::string(1, v) + (c < 24 ? "\t" : "\n");
    return s;
}
std::string WideHeader() {
    std::string s;
    for (int c = 0; c < 25; ++c) s += "C" + std::to_string(c) + (c < 24 ? "\t" : "\n");
    return s;
}

// "C0 != x and C1 != x and ..." with n terms, every one holding.
std::string Terms(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? " and C" : "C") + std::to_string(i) + " != x";
    return s;
}

TEST_F(Limits, TwentyTermsAreEvaluatedAndATwentyFirstRefusesThePattern) {
    PublishAtZero({ManyColumns({Raw({"", "T20", Terms(20), KX_NO_INDEX_TEXT, "0", "0"}),
                                Raw({"", "T21", Terms(21), KX_NO_INDEX_TEXT, "0", "0"}),
                                // The twentieth term decides: it fails on b and c.
                                Raw({"", "LAST_DECIDES", Terms(19) + " and C19 = a", KX_NO_INDEX_TEXT, "0", "0"})})});
    EXPECT_EQ(Query({"", "WIDE", "T20"}).text, WideHeader() + WideRow('a') + WideRow('b') + WideRow('c'));
    EXPECT_EQ(Query({"", "WIDE", "LAST_DECIDES"}).text, WideHeader() + WideRow('a'));
    World().TruncateLog();
    kxt::QueryResult r = Query({"", "WIDE", "T21"});
    EXPECT_EQ(r.rc, -7);
    EXPECT_EQ(r.text, "");
    EXPECT_TRUE(LogHas("共有メモリデータ不正!! TblId = [WIDE] 条件式の項目数または項目長超過"));
}

TEST_F(Limits, FortyThreeFieldsAnd767ByteFieldsAreReadAndOneMoreIsRefused) {
    // 43 fields: the parameter list (field 6) ends at the empty field 7; fields 8..42 are read past.
    std::vector<std::string> f43 = {std::string(767, 'z'), "F43", "C0 = ?", KX_NO_INDEX_TEXT, "0", "0", "v", ""};
    while (f43.size() < 43) f43.push_back(std::string(767, 'f'));
    std::vector<std::string> f44 = f43;
    f44[1] = "F44";
    f44.push_back("x");
    std::vector<std::string> long768 = f43;
    long768[1] = "L768";
    long768[42] = std::string(768, 'f');
    // A refused row refuses every query that reads it on the way to its own pattern, so each row
    // past the limits has a table of its own, with a sound row before it.
    PublishAtZero({ManyColumns({Raw(f43)}), ManyColumns({Raw(f43), Raw(f44)}, "WIDE44"),
                   ManyColumns({Raw(f43), Raw(long768)}, "WIDE768")});
    EXPECT_EQ(Query({"", "WIDE", "F43", "v", "b"}).text, WideHeader() + WideRow('b'));
    EXPECT_EQ(Query({"", "WIDE44", "F43", "v", "c"}).text, WideHeader() + WideRow('c'));
    World().TruncateLog();
    EXPECT_EQ(Query({"", "WIDE44", "F44", "v", "b"}).rc, -7);
    EXPECT_TRUE(LogHas("共有メモリデータ不正!! TblId = [WIDE44] アクセスパターン項目数不正"));
    World().TruncateLog();
    EXPECT_EQ(Query({"", "WIDE768", "L768", "v", "b"}).rc, -7);
    EXPECT_TRUE(LogHas("共有メモリデータ不正!! TblId = [WIDE768] アクセスパターン項目長超過"));
}

TEST_F(Limits, NamesAndValuesOf255BytesMatchAndA256ByteTokenIsRefused) {
    // Three columns whose names fill 255 bytes; a condition text of exactly 767 bytes names them.
    const std::string a(255, 'A'), b(255, 'B'), c(235, 'C');
    const std::string v255(255, 'v');
    kxw::Table t;
    t.tblId = "LONG";
    t.columns = {{a, 255}, {b, 4}, {c, 4}};
    t.rows = {{v255, "x", "y"}, {std::string(254, 'v'), "x", "y"}};
    const std::string cond = a + " = ? and " + b + " = ? and " + c + " = y";
    ASSERT_EQ(cond.size(), 767u);
    kxw::Pattern p;
    p.name = "P";
    p.condition = cond;
    p.params = {"va", "vb"};
    kxw::Pattern tooLong = Raw({"", "TOKEN256", std::string(256, 'A') + " = ?", KX_NO_INDEX_TEXT, "0", "0", "va"});
    t.patterns = {p, tooLong};
    PublishAtZero({t});
    const std::string header = a + "\t" + b + "\t" + c + "\n";
    const std::string row0 = v255 + "\t" + Padded("x", 4) + "\t" + Padded("y", 4) + "\n";
    EXPECT_EQ(Query({"", "LONG", "P", "va", v255, "vb", "x"}).text, header + row0);
    // A 256-byte row with no terminator is read as its 256 bytes; a bound value keeps 255 of them.
    char block[7][256] = {"", "LONG", "P", "va", "", "vb", "x"};
    memcpy(block[4], (v255 + "w").data(), 256);
    EXPECT_EQ(KX_SHM0011_logic(6, block), (int)(header + row0).size());
    EXPECT_EQ(kxt::FetchOnly().text, header + row0);
    EXPECT_EQ(Query({"", "LONG", "P", "va", std::string(254, 'v'), "vb", "x"}).text,
              header + std::string(254, 'v') + "\x1f\t" + Padded("x", 4) + "\t" + Padded("y", 4) + "\n");
    EXPECT_EQ(Query({"", "LONG", "TOKEN256", "va", "v"}).rc, -7);
}

// Observes the replacement buffers a query asks for.
std::vector<unsigned long> g_requests;
void* RecordingAlloc(unsigned long lSize) {
    g_requests.push_back(lSize);
    return malloc(lSize);
}

TEST_F(Limits, ResultTextDoublesItsBufferFourTimes) {
    // 13,000 rows of 1,001 bytes and a 2-byte header: 13,013,002 bytes, past half of 24,576,000.
    kxw::Table t;
    t.tblId = "HUGE";
    t.columns = {{"V", 1000}};
    t.patterns = {kxw::MakePattern("EVERY", "V != ?", {"v"})};  // a full scan that accepts every row
    std::string expected = "V\n";
    for (int i = 0; i < 13000; ++i) {
        std::string v(1000, (char)('A' + i % 26));
        snprintf(&v[0], 8, "%07d", i);
        v[7] = '-';
        t.rows.push_back({v});
        expected += v + "\n";
    }
    PublishAtZero({t});
    // Rows found one by one grow the buffer by doubling; every row of the table is known in advance,
    // so the buffer that doubling would reach is taken at once.
    struct {
        std::vector<std::string> block;
        std::vector<unsigned long> requests;
    } cases[] = {{{"", "HUGE", "EVERY", "v", "#"}, {6144000, 12288000, 24576000, 49152000}},
                 {{"", "HUGE", "AllDataOutput"}, {49152000}}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.block[2]);
        g_requests.clear();
        kxq::g_pfnResultAlloc = RecordingAlloc;
        kxt::QueryResult r = Query(c.block, 1);
        kxq::g_pfnResultAlloc = nullptr;
        EXPECT_EQ(g_requests, c.requests);
        EXPECT_EQ(r.rc, (int)expected.size());
        EXPECT_TRUE(r.text == expected) << "the fetched text differs from the table's rows";
        EXPECT_EQ(kxq::SlotsHeld(), 0);
    }
}

TEST_F(Limits, TenThousandSlotsHeldByOneThreadAreFetchedInOrder) {
    PublishAtZero({OneRow("S0", "zero"), OneRow("S1", "one"), OneRow("S2", "two")});
    const char* ids[3] = {"S0", "S1", "S2"};
    const char* values[3] = {"zero", "one", "two"};
    const int c_Slots = 10000;
    const int before = kxq::SlotTableSize();
    for (int i = 0; i < c_Slots; ++i) ASSERT_GT(kxt::QueryNoFetch({"", ids[i % 3], "AllDataOutput"}), 0) << i;
    EXPECT_EQ(kxq::SlotsHeld(), c_Slots);
    EXPECT_EQ(kxq::SlotTableSize(), std::max(before, c_Slots)) << "the table grows by 100 slots at a time";
    // Every fetch serves the lowest slot the thread holds, which is its oldest query.
    for (int i = 0; i < c_Slots; ++i) ASSERT_EQ(kxt::FetchOnly(64).text, OneRowText(values[i % 3])) << "fetch " << i;
    EXPECT_EQ(kxq::SlotsHeld(), 0);
    EXPECT_FALSE(kxt::FetchOnly(64).fetched);
}

}  // namespace
