// The result text through the library: growth of the buffer past the first 3,072,000 bytes, the
// exact threshold, a failed growth (-6) and what the fetch then delivers, the hit count, a zero
// byte inside a field, and the no-match report with its 1,023-byte line.
#include "query/result_text.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "KX_SHMCOM.h"
#include "fault/result_growth.h"
#include "support/log_entries.h"
#include "support/segment_fixture.h"

namespace {

using kxt::TestWorld;

// Header and row lines of 768 bytes each: after the header and 1,999 rows the text is exactly
// 1,536,000 bytes, half of the first buffer. Column N numbers the records from 1, so the pattern
// UPTO with n = k selects the first k records.
const int c_Records = 2500;
const std::string c_Name1(255, 'a'), c_Name2(254, 'b'), c_Name3(254, 'c');

std::string Cell(int i, int c) { return std::string(252, (char)('A' + (i + c) % 26)); }

kxw::Table BigTable() {
    kxw::Table t;
    t.tblId = "BIG";
    t.columns = {{"N", 8}, {c_Name1, 252}, {c_Name2, 252}, {c_Name3, 252}};
    for (int i = 0; i < c_Records; i++) t.rows.push_back({std::to_string(i + 1), Cell(i, 1), Cell(i, 2), Cell(i, 3)});
    kxw::Pattern p;
    p.name = "UPTO";
    p.condition = "N@ <= ?";
    p.params = {"n"};
    t.patterns = {p};
    return t;
}

std::string BigText(int rows) {
    std::string s = "N\t" + c_Name1 + "\t" + c_Name2 + "\t" + c_Name3 + "\n";
    for (int i = 0; i < rows; i++)
        s += kxt::Padded(std::to_string(i + 1), 8) + "\t" + Cell(i, 1) + "\t" + Cell(i, 2) + "\t" + Cell(i, 3) + "\n";
    return s;
}

class ResultText : public ::testing::Test {
protected:
    void TearDown() override { fault::Disarm(); }
};

TEST_F(ResultText, BufferGrowsByDoublingOnceTheTextPassesHalfOfIt) {
    ASSERT_TRUE(TestWorld::Get().Publish({BigTable()}));
    ASSERT_EQ(BigText(1999).size(), 1536000u);
    struct Case {
        int rows;
        bool failGrowth;  // every replacement buffer is refused
        int rc;
        std::vector<size_t> asked;  // replacement buffers asked for, in order
        int rowsFetched;
    };
    const Case cases[] = {
        {1999, false, 1536000, {}, 1999},         // exactly half: stays in the first buffer
        {2000, false, 1536768, {6144000}, 2000},  // one byte past half: doubled
        {2500, false, 1920768, {6144000}, 2500},  // rows written after the growth
        {1999, true, 1536000, {}, 1999},          // no growth needed, none asked for
        {2000, true, -6, {6144000}, 2000},        // the row that passed half is kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + (c.failGrowth ? " failing" : ""));
        TestWorld::Get().TruncateLog();
        std::vector<size_t> asked;
        kxt::QueryResult r =
            fault::QueryWatchingGrowth({"", "BIG", "UPTO", "n", std::to_string(c.rows)}, c.failGrowth, &asked);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(asked, c.asked);
        const std::string expected = BigText(c.rowsFetched);
        EXPECT_TRUE(r.text == expected) << "fetched " << r.text.size() << " bytes, expected " << expected.size();
        const bool failed = c.rc == -6;
        const std::string message = " **** realloc エラー発生!! DATA[" + expected + "]\n";
        EXPECT_EQ(TestWorld::Get().ReadLog().find(message) != std::string::npos, failed);
    }
}

TEST_F(ResultText, ZeroByteInsideAFieldEndsTheText) {
    kxw::Table t;
    t.tblId = "Z";
    t.columns = {{"A", 4}, {"B", 2}};
    t.rows = {{std::string("x\0y", 3), "zz"}, {"q", "r"}};
    ASSERT_TRUE(TestWorld::Get().Publish({t}));
    kxt::QueryResult r = kxt::Query({"", "Z", "AllDataOutput"});
    EXPECT_EQ(r.rc, 5);
    EXPECT_EQ(r.text, "A\tB\nx");

    // Fields of every width a row line copies in its own way (up to 3, 4 to 7, 8 to 32 bytes, and
    // longer), a zero byte at each place of the second record's field or none: the result is the
    // length up to the first zero byte, for the all-rows text and for a scan alike.
    for (int width : {1, 3, 4, 7, 8, 9, 16, 17, 31, 32, 33, 40}) {
        for (int at = -1; at < width; at++) {
            SCOPED_TRACE("width " + std::to_string(width) + " zero at " + std::to_string(at));
            kxw::Table w;
            w.tblId = "ZW";
            w.columns = {{"K", 2}, {"F", width}};
            std::string value(width, 'v');
            if (at >= 0) value[at] = '\0';
            w.rows = {{"a", std::string(width, 'u')}, {"b", value}, {"c", std::string(width, 'w')}};
            w.patterns = {kxw::MakePattern("NOT_A", "K != ?", {"k"})};
            ASSERT_TRUE(TestWorld::Get().Publish({w}));
            std::string full = "K\tF\na\x1f\t" + std::string(width, 'u') + "\nb\x1f\t" + value + "\nc\x1f\t" +
                               std::string(width, 'w') + "\n";
            const std::string fromScan = full.substr(full.find("b\x1f"));
            const std::string scanText = "K\tF\n" + fromScan;
            for (bool bAll : {true, false}) {
                const std::string& want = bAll ? full : scanText;
                kxt::QueryResult q =
                    bAll ? kxt::Query({"", "ZW", "AllDataOutput"}) : kxt::Query({"", "ZW", "NOT_A", "k", "a"});
                const std::string cut = want.substr(0, want.find('\0'));
                EXPECT_EQ(q.rc, (int)cut.size()) << (bAll ? "all rows" : "scan");
                EXPECT_EQ(q.text, cut);
            }
        }
    }
}

TEST_F(ResultText, HitCountOfFiveDigitsIsShownWhole) {
    kxw::Table t;
    t.tblId = "MANY";
    t.columns = {{"C", 1}};
    for (int i = 0; i < 12345; i++) t.rows.push_back({"x"});
    ASSERT_TRUE(TestWorld::Get().Publish({t}, 1));
    TestWorld::Get().TruncateLog();
    EXPECT_EQ(kxt::Query({"", "MANY", "AllDataOutput"}).rc, 2 + 12345 * 2);
    EXPECT_NE(TestWorld::Get().ReadLog().find(" **** [12345] 件\nC\nx\nx\n"), std::string::npos);
}

TEST_F(ResultText, NoMatchReportListsRowsOneToPrmNumInOneLineOfAtMost1023Bytes) {
    ASSERT_TRUE(TestWorld::Get().Publish({BigTable()}, 1));
    const std::string a(250, 'a'), b(250, 'b'), c(250, 'c');
    const std::string head = "[BIG] [UPTO] [n] [0] ";
    const std::string three = head + "[" + a + "] [" + b + "] [" + c + "] ";
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        std::string line;
    };
    const Case cases[] = {
        {"odd last row belongs to no pair but is shown", {"", "BIG", "UPTO", "n", "0", "tail"}, head + "[tail] "},
        {"exactly 1,023 bytes",
         {"", "BIG", "UPTO", "n", "0", a, b, c, std::string(240, 'd')},
         three + "[" + std::string(240, 'd') + "] "},
        {"1,024 bytes lose the last blank",
         {"", "BIG", "UPTO", "n", "0", a, b, c, std::string(241, 'd')},
         three + "[" + std::string(241, 'd') + "]"},
        {"longer rows are cut",
         {"", "BIG", "UPTO", "n", "0", a, b, c, std::string(255, 'd'), "e"},
         (three + "[" + std::string(255, 'd') + "] [e] ").substr(0, 1023)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        TestWorld::Get().TruncateLog();
        kxt::QueryResult r = kxt::Query(k.rows);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.text, BigText(0));
        std::vector<kxt::LogEntry> entries = kxt::LogEntries(TestWorld::Get().ReadLog());
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[0].text, "該当データはありません !!");
        EXPECT_EQ(entries[1].text, "inData=" + k.line);
        EXPECT_LE(entries[1].text.size(), 7u + 1023u);
        EXPECT_EQ(entries[0].stamp, entries[1].stamp);  // the report's lines share one timestamp
    }
}

}  // namespace
