// Column lookup and resolution, both comparison forms, the term test and the two forms of the row
// predicate.
#include "query/row_predicate.h"

#include <gtest/gtest.h>
#include <math.h>

#include "core/layout_check.h"
#include "query/search_harness.h"

namespace {

using kxs::Column;
using kxs::SearchHarness;

long Sign(long v) { return (v > 0) - (v < 0); }

TEST(ResolveColumns, FirstColumnOfTheNameWinsAndOffsetsAddUp) {
    SearchHarness h({{"A", 3}, {"B", 5}, {"A", 2}, {"C", 4}}, {});
    h.SetCondition("C = x and A >= y and A <= z and B != w");
    ASSERT_EQ(kxq::ResolveColumns(h.q()), 0);
    const int pos[] = {10, 0, 0, 3}, len[] = {4, 3, 3, 5};
    for (int j = 0; j < 4; j++) {
        EXPECT_EQ(h.q().Leftpos[j], pos[j]) << j;
        EXPECT_EQ(h.q().Leftlen[j], len[j]) << j;
    }
}

TEST(ResolveColumns, NameMustMatchWholeAndCaseSensitive) {
    const char* names[] = {"a", "AB", "", "A "};
    for (const char* name : names) {
        SearchHarness h({{"A", 3}, {"ABC", 2}}, {});
        h.SetCondition("A = x");
        snprintf(h.q().Left[0], KX_TERM_TEXT_SIZE, "%s", name);
        if (!name[0]) {  // an empty name ends the list: nothing to resolve
            EXPECT_EQ(kxq::ResolveColumns(h.q()), 0);
            continue;
        }
        EXPECT_EQ(kxq::ResolveColumns(h.q()), -7) << name;
        EXPECT_NE(
            h.Log().find("共有メモリデータ不正!! TblId = [T1] 条件項目 [" + std::string(name) + "] のカラム定義なし"),
            std::string::npos)
            << h.Log();
    }
}

TEST(ResolveColumns, UnknownColumnAfterKnownOnesIsRefused) {
    SearchHarness h({{"A", 3}}, {});
    h.SetCondition("A = x and Z = y");
    EXPECT_EQ(kxq::ResolveColumns(h.q()), -7);
}

TEST(FindColumn, FirstWholeNameGivesItsPositionOffsetAndWidth) {
    const std::string longest(255, 'N');
    SearchHarness h({{"A", 3}, {"B", 5}, {"A", 2}, {"C", 4}, {longest, 1}}, {});
    struct Case {
        std::string name;
        long index, ofs, size;  // ofs and size stay -5 when not found
    } cases[] = {
        {"A", 0, 0, 3},    {"B", 1, 3, 5},     {"C", 3, 10, 4},  {longest, 4, 14, 1},
        {"a", -1, -5, -5}, {"AB", -1, -5, -5}, {"", -1, -5, -5}, {longest + "N", -1, -5, -5},
    };
    for (const Case& c : cases) {
        long ofs = -5, size = -5;
        EXPECT_EQ(kxq::FindColumn(h.q().data, h.q().tblDef, c.name.c_str(), &ofs, &size), c.index) << c.name;
        EXPECT_EQ(ofs, c.ofs) << c.name;
        EXPECT_EQ(size, c.size) << c.name;
    }
}

TEST(StoredLength, DropsOnlyTrailingFillBytes) {
    struct Case {
        std::string field;
        long expected;
    } cases[] = {
        {"\x1f\x1f\x1f", 0},
        {"AB\x1f", 2},
        {"A\x1f"
         "B\x1f\x1f",
         3},
        {"AB ", 3},
        {"ABC", 3},
        {"", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kxq::StoredLength((const unsigned char*)c.field.data(), (long)c.field.size()), c.expected) << c.field;
}

// One stored field against one bound value: the sign, the bound value afterwards (it may be
// shortened) and the stored text as the index trace shows it.
struct TextCase {
    std::string stored;  // padded with fill bytes to the width
    long width;
    std::string bound;
    long sign;
    std::string boundAfter;
    std::string storedShown;
};

TEST(CompareFieldText, TrailingBlanksCountOnlyWhereLengthsAgree) {
    const TextCase cases[] = {
        // a field of fill bytes only
        {"", 5, "", 0, "", ""},
        {"", 5, "   ", 0, "", ""},
        {"", 5, "A", -1, "A", ""},
        {"", 5, " A", -1, " A", ""},
        // ABC in a 10-byte column
        {"ABC", 10, "ABC", 0, "ABC", "ABC"},
        {"ABC", 10, "ABC   ", 0, "ABC", "ABC"},
        {"ABC", 10, "AB", 1, "AB", "ABC"},
        {"ABC", 10, "ABD", -1, "ABD", "ABC"},
        {"ABC", 10, "ABCD", -1, "ABCD", "ABC"},
        // the bound value loses blanks only down to the stored length
        {"ABCD", 6, "AB      ", 1, "AB  ", "ABCD"},
        {"AB  ", 6, "AB      ", 0, "AB  ", "AB  "},
        // the stored value loses blanks only down to the bound length
        {"AB  ", 6, "AB", 0, "AB", "AB"},
        {"A   ", 6, "A  ", 0, "A  ", "A  "},
        {"A  B", 6, "A ", 1, "A ", "A  B"},
        {"AB C ", 6, "AB", 1, "AB", "AB C"},
        // equal lengths compare raw bytes: a fill byte inside the value sorts below a blank
        {"A\x1f ", 4, "A  ", -1, "A  ", "A\x1f "},
        // the stored text ends at a zero byte
        {std::string("A\0B", 3), 5, "A", 0, "A", "A"},
        {std::string("A\0B", 3), 5, "AB", -1, "AB", "A"},
        {std::string("A\0", 2), 4, "A   ", -1, "A ", "A"},
        // bytes compare unsigned
        {"\xc3\xa9", 4, "z", 1, "z", "\xc3\xa9"},
        {"z", 4, "\xc3\xa9", -1, "\xc3\xa9", "z"},
    };
    for (const TextCase& c : cases) {
        SearchHarness h({{"A", c.width}}, {{c.stored}});
        h.SetCondition("A = x");
        h.SetRight(0, c.bound);
        ASSERT_EQ(kxq::ResolveColumns(h.q()), 0);
        std::string field = kxs::Field(c.stored, c.width);
        char szShown[kxq::KX_STORED_TEXT_SIZE];
        long hkk = kxq::CompareFieldText(h.q(), 0, (const unsigned char*)field.data(), szShown);
        std::string where = "stored [" + c.stored + "] bound [" + c.bound + "]";
        EXPECT_EQ(Sign(hkk), c.sign) << where;
        EXPECT_EQ(std::string(h.q().Right[0]), c.boundAfter) << where;
        EXPECT_EQ(std::string(szShown), c.storedShown) << where;
        // Without a buffer for the shown text the comparison is the same.
        h.SetRight(0, c.bound);
        EXPECT_EQ(Sign(kxq::CompareFieldText(h.q(), 0, (const unsigned char*)field.data(), nullptr)), c.sign) << where;
    }
}

TEST(CompareFieldText, ShownStoredTextIsCutToItsBuffer) {
    SearchHarness h({{"A", 400}}, {});
    h.SetCondition("A = Q");
    ASSERT_EQ(kxq::ResolveColumns(h.q()), 0);
    std::string field(400, 'Q');
    char szShown[kxq::KX_STORED_TEXT_SIZE];
    EXPECT_GT(kxq::CompareFieldText(h.q(), 0, (const unsigned char*)field.data(), szShown), 0);
    EXPECT_EQ(std::string(szShown), std::string(255, 'Q'));
}

TEST(CompareFieldNumeric, StoredTextReadAsItsLeadingNumber) {
    struct Case {
        std::string stored;
        std::string bound;
        long sign;
    } cases[] = {
        {"100", "100", 0},  {"100.0", "100", 0}, {"1e2", "100", 0}, {" 100", "100", 0},
        {"0100", "100", 0}, {"0x64", "100", 0},  {"99", "100", -1}, {"100.5", "100", 1},
        {"abc", "0", 0},    {"abc", "1", -1},    {"", "0", 0},      {"12AB", "12", 0},
        {"-5", "-4", -1},   {"1e2", "99.9", 1},  {"nan", "1", 0},   {"1", "nan", 0},
    };
    for (const Case& c : cases) {
        SearchHarness h({{"N", 8}}, {});
        h.SetCondition("N@ = x");
        h.SetRight(0, c.bound);
        ASSERT_EQ(kxq::ResolveColumns(h.q()), 0);
        std::string field = kxs::Field(c.stored, 8);
        EXPECT_EQ(Sign(kxq::CompareFieldNumeric(h.q(), 0, (const unsigned char*)field.data())), c.sign)
            << c.stored << " vs " << c.bound;
    }
}

TEST(TermHolds, SixOperatorsMatchedAsWholeStrings) {
    struct Case {
        const char* op;
        bool less, equal, greater;
    } cases[] = {
        {"=", false, true, false},   {"<", true, false, false},    {"<=", true, true, false},
        {">", false, false, true},   {">=", false, true, true},    {"!=", true, false, true},
        {"==", false, false, false}, {"=<", false, false, false},  {"", false, false, false},
        {"= ", false, false, false}, {"<>", false, false, false},  {"eq", false, false, false},
        {"!", false, false, false},  {"<==", false, false, false}, {">>", false, false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kxq::TermHolds(c.op, -7), c.less) << c.op;
        EXPECT_EQ(kxq::TermHolds(c.op, 0), c.equal) << c.op;
        EXPECT_EQ(kxq::TermHolds(c.op, 3), c.greater) << c.op;
    }
}

// A record of one-byte columns A, B, C against a condition, in one form.
struct RowCase {
    const char* cond;
    const char* values;  // one character per column
    kxq::RowForm form;
    int expected;
};

TEST(EvaluateRow, ChainModeComesFromTheFirstConnective) {
    using kxq::ROW_SCAN;
    using kxq::ROW_VERIFY;
    const RowCase cases[] = {
        // chain mode "and": every term is needed
        {"A = 1 and B = 1 or C = 1", "110", ROW_SCAN, 0},
        {"A = 1 and B = 1 or C = 1", "111", ROW_SCAN, 1},
        {"A = 1 and B = 1 or C = 1", "011", ROW_SCAN, 0},
        // chain mode "or": any term suffices, the last failing term rejects
        {"A = 1 or B = 1 and C = 1", "001", ROW_SCAN, 1},
        {"A = 1 or B = 1 and C = 1", "100", ROW_SCAN, 1},
        {"A = 1 or B = 1 and C = 1", "000", ROW_SCAN, 0},
        {"A = 1", "1", ROW_SCAN, 1},
        {"A = 1", "0", ROW_SCAN, 0},
        // a connective after the last term: the scan runs out undecided and rejects
        {"A = 1 and", "1", ROW_SCAN, 0},
        {"A > 0 and", "1", ROW_VERIFY, 1},
        // no term at all
        {"", "1", ROW_SCAN, 0},
        {"", "1", ROW_VERIFY, 1},
        // verification skips key terms
        {"A = 1", "0", ROW_VERIFY, 1},
        {"A = 1 and B > 0", "00", ROW_VERIFY, 0},
        {"A = 1 and B > 0", "01", ROW_VERIFY, 1},
        {"B > 0 and A = 1", "01", ROW_SCAN, 0},
        {"B > 0 and A = 1", "01", ROW_VERIFY, 1},
        {"A = 1 or B > 5", "01", ROW_VERIFY, 0},
        {"A = 1 or B > 5 or C > 0", "011", ROW_VERIFY, 1},
        // an unknown connective rejects quietly while the first term fails
        {"A = 1 AND B = 1", "01", ROW_SCAN, 0},
        {"A = 1 AND B = 1", "11", ROW_SCAN, -5},
        {"A = 1 AND B = 1", "10", ROW_SCAN, -5},
        {"A = 1 AND", "1", ROW_SCAN, -5},
    };
    for (const RowCase& c : cases) {
        SearchHarness h({{"A", 1}, {"B", 1}, {"C", 1}}, {});
        h.SetCondition(c.cond);
        ASSERT_EQ(kxq::ResolveColumns(h.q()), 0) << c.cond;
        std::string rec = std::string(c.values) + std::string(3 - strlen(c.values), '0');
        int got = kxq::EvaluateRow(h.q(), (const unsigned char*)rec.data(), c.form);
        EXPECT_EQ(got, c.expected) << c.cond << " on " << c.values << (c.form == ROW_SCAN ? " scan" : " verify");
        bool logged = h.Log().find("比較演算子不正!!") != std::string::npos;
        EXPECT_EQ(logged, c.expected == -5) << c.cond;
    }
}

TEST(EvaluateRow, ConnectiveErrorNamesTheEvaluatedTermsConnective) {
    // Verification skips the key term A, so the term that raises the error is B, whose connective
    // is "and", although the chain mode comes from A's "AND".
    SearchHarness h({{"A", 1}, {"B", 1}, {"C", 1}}, {});
    h.SetCondition("A = 1 AND B > 0 and C > 0");
    ASSERT_EQ(kxq::ResolveColumns(h.q()), 0);
    EXPECT_EQ(kxq::EvaluateRow(h.q(), (const unsigned char*)"011", kxq::ROW_VERIFY), -5);
    EXPECT_EQ(h.LogTexts("比較演算子不正"), std::vector<std::string>{"比較演算子不正!! Ketugo[and]"});

    SearchHarness s({{"A", 1}, {"B", 1}}, {});
    s.SetCondition("A = 1 or2 B = 1");
    ASSERT_EQ(kxq::ResolveColumns(s.q()), 0);
    EXPECT_EQ(kxq::EvaluateRow(s.q(), (const unsigned char*)"11", kxq::ROW_SCAN), -5);
    EXPECT_EQ(s.LogTexts("比較演算子不正"), std::vector<std::string>{"比較演算子不正!! Ketugo[or2]"});
}

TEST(EvaluateRow, DecidedRowComparesNoLaterTerm) {
    // A later term's bound value would lose its trailing blanks if it were compared.
    SearchHarness h({{"A", 1}, {"B", 1}}, {});
    h.SetCondition("A = 1 or B = x");
    h.SetRight(1, "x  ");
    ASSERT_EQ(kxq::ResolveColumns(h.q()), 0);
    EXPECT_EQ(kxq::EvaluateRow(h.q(), (const unsigned char*)"1x", kxq::ROW_SCAN), 1);
    EXPECT_STREQ(h.q().Right[1], "x  ");
    EXPECT_EQ(kxq::EvaluateRow(h.q(), (const unsigned char*)"0x", kxq::ROW_SCAN), 1);
    EXPECT_STREQ(h.q().Right[1], "x");
}

TEST(EvaluateRow, NumericFlagChoosesTheNumericForm) {
    SearchHarness h({{"P", 6}}, {});
    struct Case {
        const char* cond;
        const char* stored;
        int expected;
    } cases[] = {
        {"P@ = 100", "1e2", 1},  // numeric: 100 = 100
        {"P = 100", "1e2", 0},   // text: "1e2" differs from "100"
        {"P@ > 9", "10", 1},     // numeric order
        {"P > 9", "10", 0},      // text order: "10" < "9"
        {"P@ = 0", "abc", 1},    // no number reads as 0
    };
    for (const auto& c : cases) {
        h.SetCondition(c.cond);
        ASSERT_EQ(kxq::ResolveColumns(h.q()), 0);
        std::string rec = kxs::Field(c.stored, 6);
        EXPECT_EQ(kxq::EvaluateRow(h.q(), (const unsigned char*)rec.data(), kxq::ROW_SCAN), c.expected) << c.cond;
    }
}

}  // namespace
