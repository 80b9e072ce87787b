// The index search over hand-laid index rows: probe sequences read from the level-9 trace, key
// offsets, candidates and their verification, and the refusal of malformed indexes.
#include "query/index_search.h"

#include <gtest/gtest.h>

#include <utility>

#include "core/index_keys.h"
#include "query/full_scan.h"
#include "query/row_predicate.h"
#include "query/search_harness.h"

namespace {

using kxs::Field;
using kxs::IndexRow;
using kxs::Pos;
using kxs::SearchHarness;

const char c_Probe[] = "Index比較 行番号=";

// (row, term number) of every probe, from the trace.
std::vector<std::pair<long, int>> Probes(const SearchHarness& h) {
    std::vector<std::pair<long, int>> out;
    for (const std::string& line : h.LogTexts(c_Probe)) {
        long search = std::stol(line.substr(strlen(c_Probe)));
        size_t col = line.find("列番号=");
        out.push_back({(search - h.IndexStart()) / h.IndexRowLen(), std::stoi(line.substr(col + strlen("列番号=")))});
    }
    return out;
}

std::vector<long> ProbedRows(const SearchHarness& h) {
    std::vector<long> rows;
    for (const auto& p : Probes(h)) rows.push_back(p.first);
    return rows;
}

// Records (K, V) with V = "r<n>", and an index row per record in record order.
void KeyPerRecord(SearchHarness& h, const std::vector<std::string>& keys, long width) {
    std::vector<IndexRow> rows;
    for (size_t n = 0; n < keys.size(); n++) rows.push_back({Field(keys[n], width), Pos((long)n * h.RecLen())});
    h.SetIndex(rows);
}

std::vector<std::vector<std::string>> RecordsFor(const std::vector<std::string>& keys) {
    std::vector<std::vector<std::string>> recs;
    for (size_t n = 0; n < keys.size(); n++) recs.push_back({keys[n], "r" + std::to_string(n)});
    return recs;
}

int Search(SearchHarness& h, const char* cond) {
    h.ResetResult();
    h.SetCondition(cond);
    int rc = kxq::ResolveColumns(h.q());
    return rc != 0 ? rc : kxq::RunSearch(h.q());
}

TEST(RunIndexSearch, ProbeSequenceOfBothPhases) {
    struct Case {
        std::vector<std::string> keys;
        const char* cond;
        std::vector<long> probes;
        std::vector<size_t> rows;
        const char* range;
    } cases[] = {
        {{"1", "3", "3", "3", "5"}, "K = 3", {2, 1, 0, 1, 3, 4, 3}, {1, 2, 3}, "開始行=1 終了行=3 検索対象行数=3"},
        {{"1", "3", "5", "7"}, "K = 4", {1, 2}, {}, "開始行=-1 終了行=-1 検索対象行数=1"},
        {{"1", "3", "5", "7"}, "K = 7", {1, 2, 3, 3}, {3}, "開始行=3 終了行=3 検索対象行数=1"},
        {{"1", "3", "5", "7"}, "K = 1", {1, 0, 2, 1, 0}, {0}, "開始行=0 終了行=0 検索対象行数=1"},
        {{"1", "3", "5", "7"}, "K = 0", {1, 0}, {}, "開始行=-1 終了行=-1 検索対象行数=1"},
        {{"1", "3", "5", "7"}, "K = 9", {1, 2, 3}, {}, "開始行=-1 終了行=-1 検索対象行数=1"},
        {{"3", "3", "3"}, "K = 3", {1, 0, 0, 1, 2, 2}, {0, 1, 2}, "開始行=0 終了行=2 検索対象行数=3"},
        {{"5"}, "K = 5", {0, 0}, {0}, "開始行=0 終了行=0 検索対象行数=1"},
        {{"5"}, "K = 4", {0}, {}, "開始行=-1 終了行=-1 検索対象行数=1"},
        {{}, "K = 5", {}, {}, "開始行=-1 終了行=-1 検索対象行数=1"},
    };
    for (const auto& c : cases) {
        SearchHarness h({{"K", 1}, {"V", 3}}, RecordsFor(c.keys));
        KeyPerRecord(h, c.keys, 1);
        ASSERT_EQ(Search(h, c.cond), 0) << c.cond;
        std::string where = std::string(c.cond) + " over " + std::to_string(c.keys.size()) + " rows";
        EXPECT_EQ(ProbedRows(h), c.probes) << where;
        EXPECT_EQ(h.Rows(), h.RowsOf(c.rows)) << where;
        EXPECT_EQ(h.LogTexts("開始行="), std::vector<std::string>{c.range}) << where;
        std::vector<std::string> frame = h.LogTexts("Index 検索");
        EXPECT_EQ(frame, (std::vector<std::string>{"Index 検索開始", "Index 検索終了"})) << where;
    }
}

TEST(RunIndexSearch, TraceShowsEachProbeAsCompared) {
    // A width-3 key: the bound "3" with two blanks is shortened by the first comparison, and every
    // trace line shows it in its state after that probe.
    SearchHarness h({{"K", 3}, {"V", 3}}, RecordsFor({"1", "3", "5"}));
    KeyPerRecord(h, {"1", "3", "5"}, 3);
    h.SetCondition("K = x");
    h.SetRight(0, "3  ");
    ASSERT_EQ(kxq::ResolveColumns(h.q()), 0);
    ASSERT_EQ(kxq::RunIndexSearch(h.q()), 0);
    const long S = h.IndexStart(), R = h.IndexRowLen();
    auto probe = [&](long row, const char* stored) {
        return std::string(c_Probe) + std::to_string(S + row * R) + " 列番号=0 パラメータ=[3] メモリ=[" + stored + "]";
    };
    auto range = [&](long st, long ed) {
        return "stPos=" + std::to_string(S) + " st=" + std::to_string(st) + " ed=" + std::to_string(ed) +
               " recLn=" + std::to_string(R);
    };
    EXPECT_EQ(h.LogTexts(c_Probe),
              (std::vector<std::string>{probe(1, "3"), probe(0, "1"), probe(1, "3"), probe(2, "5"), probe(1, "3")}));
    EXPECT_EQ(h.LogTexts("stPos="),
              (std::vector<std::string>{range(0, 2), range(0, 1), range(1, 1), range(1, 2), range(1, 1)}));
    EXPECT_EQ(h.LogTexts("Left["), std::vector<std::string>{"Left[0]=K : (0,0)"});
    EXPECT_EQ(h.Rows(), h.RowsOf({1}));
}

TEST(RunIndexSearch, ProbeLinesOnlyAboveTraceLevelEight) {
    // The writer would let level-9 lines through; the query's own level decides the probe lines.
    SearchHarness h({{"K", 1}, {"V", 3}}, RecordsFor({"1", "3", "3", "3", "5"}));
    KeyPerRecord(h, {"1", "3", "3", "3", "5"}, 1);
    h.q().lTraceLevel = 8;
    ASSERT_EQ(Search(h, "K = 3"), 0);
    EXPECT_TRUE(h.LogTexts(c_Probe).empty());
    EXPECT_TRUE(h.LogTexts("stPos=").empty());
    EXPECT_EQ(h.LogTexts("Index 検索開始").size(), 1u);
    EXPECT_EQ(h.Rows(), h.RowsOf({1, 2, 3}));
}

TEST(RunIndexSearch, TwoKeysCompareKeyZeroFirst) {
    // Rows sorted by (A, B). A probe equal on A and lower on B moves the range up like a lower A.
    const std::vector<std::pair<std::string, std::string>> keys = {
        {"1", "1"}, {"2", "1"}, {"2", "2"}, {"2", "3"}, {"3", "1"}};
    std::vector<std::vector<std::string>> recs;
    std::vector<IndexRow> rows;
    for (size_t n = 0; n < keys.size(); n++) {
        recs.push_back({keys[n].first, keys[n].second, "r" + std::to_string(n)});
        rows.push_back({keys[n].first + keys[n].second, Pos((long)n * 4)});
    }
    SearchHarness g({{"A", 1}, {"B", 1}, {"V", 2}}, recs);
    g.SetIndex(rows);
    ASSERT_EQ(Search(g, "A = 2 and B = 3"), 0);
    const std::vector<std::pair<long, int>> expected = {{2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 0},
                                                        {3, 1}, {4, 0}, {3, 0}, {3, 1}};
    EXPECT_EQ(Probes(g), expected);
    EXPECT_EQ(g.Rows(), g.RowsOf({3}));
    EXPECT_EQ(g.LogTexts("Left["), (std::vector<std::string>{"Left[0]=A : (0,0)", "Left[1]=B : (1,1)"}));
}

TEST(RunIndexSearch, KeyOffsetsAddTheWidthOfTheColumnEntryAtTheTermsPosition) {
    // Key 0 is term 0 on C (1 byte); key 1 (term 1, on A) starts after the width of column entry 0,
    // which is A's 2 bytes, not C's 1.
    SearchHarness h({{"A", 2}, {"B", 5}, {"C", 1}}, {{"a1", "x", "1"}, {"a2", "y", "1"}, {"a1", "z", "2"}});
    const std::string gap(1, (char)KX_FILL_BYTE);
    h.SetIndex({{"1" + gap + "a1", Pos(0)}, {"1" + gap + "a2", Pos(8)}, {"2" + gap + "a1", Pos(16)}});
    ASSERT_EQ(Search(h, "C = 1 and A = a2"), 0);
    EXPECT_EQ(h.Rows(), h.RowsOf({1}));
    EXPECT_EQ(h.LogTexts("Left["), (std::vector<std::string>{"Left[0]=C : (0,0)", "Left[1]=A : (1,2)"}));
}

TEST(LayoutIndexKeys, KeysOfEqualsTermsWithOffsetsAndTheFurthestEnd) {
    const char* c_NoColumn = "インデックスのキー項目のカラム定義なし";
    const char* c_NoKey = "インデックスのキー項目なし";
    struct Case {
        std::vector<kxs::Column> cols;
        const char* cond;
        const char* fault;
        std::vector<int> pos;      // Index_Pos up to its -1
        std::vector<int> leftpos;  // IndexLeftpos of those keys
        long keyEnd;
    } cases[] = {
        // key 1 starts after the width of entry 0 (A, 2 bytes), not after C's 1 byte
        {{{"A", 2}, {"B", 5}, {"C", 1}}, "C = 1 and A = a2", nullptr, {0, 1}, {0, 2}, 4},
        // the first key reaches further than the second
        {{{"A", 1}, {"B", 5}}, "B = x and A = y", nullptr, {0, 1}, {0, 1}, 5},
        // terms with other operators add no key and no width
        {{{"A", 2}, {"B", 3}, {"C", 4}}, "A > 1 and C = 2 and B != 3", nullptr, {1}, {0}, 4},
        {{{"K", 1}, {"V", 3}}, "K > 0", c_NoKey, {}, {}, 0},
        // the failing key is laid out before the refusal; the end counts only the keys before it
        {{{"K", 1}, {"V", 3}}, "K = 1 and V > a and K = 2", c_NoColumn, {0, 2}, {0, 1}, 1},
        {{{"K", 1}, {"V", 3}}, "V > a and V > b and K = 1", c_NoColumn, {2}, {0}, 0},
    };
    for (const auto& c : cases) {
        SearchHarness h(c.cols, {});
        h.SetCondition(c.cond);
        ASSERT_EQ(kxq::ResolveColumns(h.q()), 0) << c.cond;
        kxq::IndexKeys k;
        const char* fault = kxq::LayoutIndexKeys(h.q(), &k);
        if (c.fault)
            EXPECT_STREQ(fault, c.fault) << c.cond;
        else
            EXPECT_EQ(fault, nullptr) << c.cond;
        std::vector<int> pos, leftpos;
        for (int p = 0; k.Index_Pos[p] != -1; p++) {
            pos.push_back(k.Index_Pos[p]);
            leftpos.push_back(k.IndexLeftpos[p]);
        }
        EXPECT_EQ(pos, c.pos) << c.cond;
        EXPECT_EQ(leftpos, c.leftpos) << c.cond;
        EXPECT_EQ(k.lKeyEnd, c.keyEnd) << c.cond;
        EXPECT_TRUE(h.LogTexts("Left[").empty()) << c.cond;  // the layout itself writes nothing
    }
}

TEST(RunIndexSearch, KeyLinesRunUpToTheKeyThatIsRefused) {
    SearchHarness h({{"K", 1}, {"V", 3}}, {{"1", "a"}});
    h.SetIndex({{"1", Pos(0)}});
    EXPECT_EQ(Search(h, "K = 1 and V > a and K = 2"), -7);
    const std::string log = h.Log();
    EXPECT_EQ(h.LogTexts("Left["), (std::vector<std::string>{"Left[0]=K : (0,0)", "Left[2]=K : (2,1)"}));
    size_t lastKey = log.find("Left[2]=K : (2,1)"), refusal = log.find("インデックスのキー項目のカラム定義なし");
    ASSERT_NE(refusal, std::string::npos);
    EXPECT_LT(lastKey, refusal);
    EXPECT_TRUE(h.LogTexts(c_Probe).empty());
}

TEST(RunIndexSearch, NumericKeyIsComparedAsText) {
    SearchHarness h({{"P", 4}, {"V", 3}}, RecordsFor({"0100", "100"}));
    h.SetIndex({{"0100", Pos(0)}});
    ASSERT_EQ(Search(h, "P@ = 100"), 0);
    EXPECT_TRUE(h.Rows().empty());
    h.SetIndex({{Field("100", 4), Pos(7)}});
    ASSERT_EQ(Search(h, "P@ = 100"), 0);
    EXPECT_EQ(h.Rows(), h.RowsOf({1}));

    // The full scan compares the same term numerically and accepts both.
    snprintf(h.q().AcPt[3], KX_PTN_FIELD_SIZE, "%s", KX_NO_INDEX_TEXT);
    ASSERT_EQ(Search(h, "P@ = 100"), 0);
    EXPECT_EQ(h.Rows(), h.RowsOf({0, 1}));
}

TEST(RunIndexSearch, CandidatesAreVerifiedAgainstTheOtherTerms) {
    const std::vector<std::string> keys = {"1", "2", "2", "2", "3"};
    SearchHarness h({{"A", 1}, {"B", 1}}, {{"1", "5"}, {"2", "3"}, {"2", "7"}, {"2", "9"}, {"3", "8"}});
    struct Case {
        const char* cond;
        std::vector<size_t> rows;
    } cases[] = {
        {"A = 2", {1, 2, 3}},    {"A = 2 and B > 5", {2, 3}},         {"B > 5 and A = 2", {2, 3}},
        {"A = 2 and B < 0", {}}, {"A = 2 or B > 8 or B < 4", {1, 3}},
    };
    for (const auto& c : cases) {
        KeyPerRecord(h, keys, 1);
        ASSERT_EQ(Search(h, c.cond), 0) << c.cond;
        EXPECT_EQ(h.Rows(), h.RowsOf(c.rows)) << c.cond;
    }
}

TEST(RunIndexSearch, ConnectiveErrorInVerification) {
    SearchHarness h({{"A", 1}, {"B", 1}}, {{"2", "3"}, {"2", "7"}});
    KeyPerRecord(h, {"2", "2"}, 1);
    EXPECT_EQ(Search(h, "B > 5 AND A = 2"), -5);
    EXPECT_TRUE(h.Rows().empty());
    EXPECT_EQ(h.LogTexts("比較演算子不正"), std::vector<std::string>{"比較演算子不正!! Ketugo[AND]"});
    EXPECT_TRUE(h.LogTexts("Index 検索終了").empty());
}

TEST(RunIndexSearch, RecordPositionIsTheRowsLastTwelveCharacters) {
    // Two rows naming one record put it in twice; blanks may lead a position; the next row's key
    // digits right after a position are not part of it.
    SearchHarness h({{"K", 1}, {"V", 3}}, RecordsFor({"5", "5", "5"}));
    h.SetIndex({{"5", "000000000004"}, {"5", "           4"}, {"5", "000000000000"}, {"6", "000000000000"}});
    ASSERT_EQ(Search(h, "K = 5"), 0);
    EXPECT_EQ(h.Rows(), h.RowsOf({1, 1, 0}));
}

TEST(RunIndexSearch, MalformedIndexIsRefused) {
    struct Case {
        const char* what;
        const char* cond;
        std::vector<IndexRow> rows;
        const char* recLn;  // null: as laid out
        const char* rowNm;
        const char* start;  // null: where the harness put it
        int rc;
        const char* message;  // after "共有メモリデータ不正!! TblId = [T1] "; null when none
        // clang-format off
    } cases[] = {
        {"start past the segment", "K = 1", {{"1", Pos(0)}}, nullptr, nullptr, "999999999", -7,
         "インデックス領域が共有メモリ外"},
        {"negative start", "K = 1", {{"1", Pos(0)}}, nullptr, nullptr, "-4", -7, "インデックス領域が共有メモリ外"},
        {"more rows than stored", "K = 1", {{"1", Pos(0)}}, nullptr, "1000", nullptr, -7,
         "インデックス領域が共有メモリ外"},
        {"row length 0", "K = 1", {{"1", Pos(0)}}, "0", nullptr, nullptr, -7, "インデックス領域が共有メモリ外"},
        {"row too short for key and position", "K = 1", {{"1", Pos(0)}}, "12", nullptr, nullptr, -7,
         "インデックス行長不足"},
        {"position past the data", "K = 1", {{"1", Pos(8)}}, nullptr, nullptr, nullptr, -7,
         "インデックスのレコード位置がデータ領域外"},
        {"position into the last record", "K = 1", {{"1", Pos(5)}}, nullptr, nullptr, nullptr, -7,
         "インデックスのレコード位置がデータ領域外"},
        {"negative position", "K = 1", {{"1", "-00000000004"}}, nullptr, nullptr, nullptr, -7,
         "インデックスのレコード位置がデータ領域外"},
        {"no key term", "K > 0", {{"1", Pos(0)}}, nullptr, nullptr, nullptr, -7, "インデックスのキー項目なし"},
        {"key term beyond the column list", "V > a and V > b and K = 1", {{"1", Pos(0)}}, nullptr, nullptr, nullptr,
         -7, "インデックスのキー項目のカラム定義なし"},
        {"no rows: the start is never read", "K = 1", {}, nullptr, "0", "999999999", 0, nullptr},
    };
    // clang-format on
    for (const auto& c : cases) {
        SearchHarness h({{"K", 1}, {"V", 3}}, {{"1", "a"}, {"1", "b"}});
        h.SetIndex(c.rows);
        if (c.recLn) snprintf(h.q().AcPt[4], KX_PTN_FIELD_SIZE, "%s", c.recLn);
        if (c.rowNm) snprintf(h.q().AcPt[5], KX_PTN_FIELD_SIZE, "%s", c.rowNm);
        if (c.start) snprintf(h.q().AcPt[3], KX_PTN_FIELD_SIZE, "%s", c.start);
        EXPECT_EQ(Search(h, c.cond), c.rc) << c.what;
        EXPECT_TRUE(h.Rows().empty()) << c.what;
        std::vector<std::string> refusals = h.LogTexts("共有メモリデータ不正");
        if (c.message) {
            EXPECT_EQ(refusals,
                      std::vector<std::string>{std::string("共有メモリデータ不正!! TblId = [T1] ") + c.message})
                << c.what;
        } else {
            EXPECT_TRUE(refusals.empty()) << c.what;
        }
    }
}

}  // namespace
