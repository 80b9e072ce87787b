// The search step through the library's entry point, over tables and indexes laid out by the
// segment writer: index and full scan agree where they should, the probe trace at level 9, and the
// errors of the search reaching the host with the header line as the text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/segment_fixture.h"

namespace {

using kxt::Padded;
using kxt::Query;
using kxt::TestWorld;

kxw::Pattern P(std::string name, std::string cond, std::vector<std::string> params, bool indexed) {
    kxw::Pattern p;
    p.name = std::move(name);
    p.condition = std::move(cond);
    p.params = std::move(params);
    p.indexed = indexed;
    return p;
}

kxw::Pattern Raw(std::vector<std::string> fields) {
    kxw::Pattern p;
    p.rawFields = std::move(fields);
    return p;
}

kxw::Table ItemTable() {
    kxw::Table t;
    t.tblId = "ITEMS";
    t.columns = {{"CODE", 4}, {"NAME", 6}, {"PRICE", 8}};
    t.rows = {{"A01", "PEN", "100"},
              {"A02", "INK", "0100"},
              {"A01", "CAP", "250"},
              {"B01", "PAD", "75"},
              {"A01", "PEN", "90"}};
    t.patterns = {
        P("IX_CODE", "CODE = ?", {"code"}, true),
        P("SC_CODE", "CODE = ?", {"code"}, false),
        P("IX_CODE_PRICE", "CODE = ? and PRICE@ > ?", {"code", "min"}, true),
        P("IX_PRICE", "PRICE@ = ?", {"p"}, true),
        P("SC_PRICE", "PRICE@ = ?", {"p"}, false),
        P("IX_TWO", "PRICE@ > ? and CODE = ? and NAME = ?", {"min", "code", "name"}, true),
        P("IX_BAD_AND", "PRICE@ > ? AND CODE = ?", {"min", "code"}, true),
        Raw({"", "RAW_FAR", "CODE = ?", "999999999999", "16", "1", "code"}),
        Raw({"", "RAW_NOKEY", "CODE > ?", "000000000100", "16", "1", "code"}),
    };
    return t;
}

const std::string c_Header = "CODE\tNAME\tPRICE\n";
std::string Row(const std::string& code, const std::string& name, const std::string& price) {
    return Padded(code, 4) + "\t" + Padded(name, 6) + "\t" + Padded(price, 8) + "\n";
}

class SearchPath : public ::testing::Test {
protected:
    static TestWorld& World() { return TestWorld::Get(); }
    void Publish(const std::vector<kxw::Table>& tables, long traceLevel) {
        ASSERT_TRUE(World().Publish(tables, traceLevel));
        World().TruncateLog();
    }
    // The texts of the log lines that hold start, from start on.
    static std::vector<std::string> LogTexts(const std::string& start) {
        std::vector<std::string> out;
        std::string log = World().ReadLog();
        size_t b = 0;
        while (b < log.size()) {
            size_t e = log.find('\n', b);
            if (e == std::string::npos) e = log.size();
            std::string line = log.substr(b, e - b);
            size_t p = line.find(start);
            if (p != std::string::npos) out.push_back(line.substr(p));
            b = e + 1;
        }
        return out;
    }
};

TEST_F(SearchPath, IndexAndScanResults) {
    Publish({ItemTable()}, 0);
    const std::string a01pen100 = Row("A01", "PEN", "100"), a02 = Row("A02", "INK", "0100"),
                      a01cap = Row("A01", "CAP", "250"), a01pen90 = Row("A01", "PEN", "90");
    struct Case {
        std::vector<std::string> rows;
        std::string rowsText;
    } cases[] = {
        // equal keys keep their stored order in the index, so both strategies list them alike
        {{"", "ITEMS", "IX_CODE", "code", "A01"}, a01pen100 + a01cap + a01pen90},
        {{"", "ITEMS", "SC_CODE", "code", "A01"}, a01pen100 + a01cap + a01pen90},
        {{"", "ITEMS", "IX_CODE", "code", "Z99"}, ""},
        {{"", "ITEMS", "IX_CODE", "code", "A0"}, ""},
        {{"", "ITEMS", "IX_CODE_PRICE", "code", "A01", "min", "95"}, a01pen100 + a01cap},
        // a numeric key is compared as text by the index, as a number by the scan
        {{"", "ITEMS", "IX_PRICE", "p", "100"}, a01pen100},
        {{"", "ITEMS", "SC_PRICE", "p", "100"}, a01pen100 + a02},
        // keys at offsets 0 and 6: the second key starts after column entry 1 (NAME, 6 bytes)
        {{"", "ITEMS", "IX_TWO", "min", "80", "code", "A01", "name", "PEN"}, a01pen100 + a01pen90},
        {{"", "ITEMS", "IX_TWO", "min", "95", "code", "A01", "name", "PEN"}, a01pen100},
        {{"", "ITEMS", "IX_TWO", "min", "80", "code", "A01", "name", "INK"}, ""},
    };
    for (const auto& c : cases) {
        kxt::QueryResult r = Query(c.rows);
        std::string where = c.rows[2] + " " + c.rows[4];
        EXPECT_EQ(r.rc, c.rowsText.empty() ? 0 : (int)(c_Header + c.rowsText).size()) << where;
        EXPECT_EQ(r.text, c_Header + c.rowsText) << where;
    }
}

TEST_F(SearchPath, ErrorsOfTheSearchLeaveTheHeaderLine) {
    Publish({ItemTable()}, 0);
    struct Case {
        std::vector<std::string> rows;
        int rc;
        std::string message;
    } cases[] = {
        {{"", "ITEMS", "IX_BAD_AND", "min", "80", "code", "A01"}, -5, "比較演算子不正!! Ketugo[AND]"},
        {{"", "ITEMS", "RAW_FAR", "code", "A01"},
         -7,
         "共有メモリデータ不正!! TblId = [ITEMS] インデックス領域が共有メモリ外"},
        {{"", "ITEMS", "RAW_NOKEY", "code", "A01"},
         -7,
         "共有メモリデータ不正!! TblId = [ITEMS] インデックスのキー項目なし"},
    };
    for (const auto& c : cases) {
        World().TruncateLog();
        kxt::QueryResult r = Query(c.rows);
        EXPECT_EQ(r.rc, c.rc) << c.rows[2];
        EXPECT_TRUE(r.fetched) << c.rows[2];
        EXPECT_EQ(r.text, c_Header) << c.rows[2];
        std::string start = c.message.substr(0, c.message.find("!!"));
        EXPECT_EQ(LogTexts(start), std::vector<std::string>{c.message}) << c.rows[2];
    }
}

TEST_F(SearchPath, ProbeTraceAtLevelNine) {
    // Stored order differs from key order; the writer sorts the index rows 1, 3, 3, 3, 5.
    kxw::Table t;
    t.tblId = "KEYS";
    t.columns = {{"K", 1}, {"V", 1}};
    t.rows = {{"3", "a"}, {"1", "b"}, {"5", "c"}, {"3", "d"}, {"3", "e"}};
    t.patterns = {P("BY_K", "K = ?", {"k"}, true)};
    Publish({t}, 9);
    kxt::QueryResult r = Query({"", "KEYS", "BY_K", "k", "3"});
    const std::string rows = "3\ta\n3\td\n3\te\n";
    EXPECT_EQ(r.rc, (int)(std::string("K\tV\n") + rows).size());
    EXPECT_EQ(r.text, "K\tV\n" + rows);

    // Each probe writes the row's byte offset, then stPos and recLn: together they give the row.
    std::vector<std::string> probes = LogTexts("Index比較 行番号="), ranges = LogTexts("stPos=");
    ASSERT_EQ(probes.size(), ranges.size());
    std::vector<long> probed;
    for (size_t i = 0; i < probes.size(); i++) {
        long search = std::stol(probes[i].substr(strlen("Index比較 行番号=")));
        long stPos = 0, st = 0, ed = 0, recLn = 0;
        ASSERT_EQ(sscanf(ranges[i].c_str(), "stPos=%ld st=%ld ed=%ld recLn=%ld", &stPos, &st, &ed, &recLn), 4);
        ASSERT_EQ(recLn, 13);  // one 1-byte key and the 12-byte record position
        probed.push_back((search - stPos) / recLn);
    }
    EXPECT_EQ(probed, (std::vector<long>{2, 1, 0, 1, 3, 4, 3}));
    EXPECT_EQ(LogTexts("開始行="), std::vector<std::string>{"開始行=1 終了行=3 検索対象行数=3"});
    EXPECT_EQ(LogTexts("Index 検索"), (std::vector<std::string>{"Index 検索開始", "Index 検索終了"}));

    // Below level 9 the search writes none of its trace.
    Publish({t}, 8);
    EXPECT_EQ(Query({"", "KEYS", "BY_K", "k", "3"}).text, "K\tV\n" + rows);
    EXPECT_TRUE(LogTexts("Index").empty());
}

}  // namespace
