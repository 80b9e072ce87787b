// The choice of search strategy and the full scan over an in-memory data area.
#include "query/full_scan.h"

#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fault/result_growth.h"
#include "query/row_predicate.h"
#include "query/search_harness.h"

namespace {

using kxs::SearchHarness;

TEST(UsesFullScan, AllRowsNamesAndTwelveZerosOnly) {
    struct Case {
        const char* name;
        const char* indexStart;
        bool full;
    } cases[] = {
        {"AllDataOutput", "", true},
        {"AllDataOutput-back", "", true},
        {"AllDataOutput", "000000000100", true},
        {"BY_CODE", "000000000000", true},
        {"BY_CODE", "000000000100", false},
        {"BY_CODE", "0", false},
        {"BY_CODE", "000000000000 ", false},
        {"BY_CODE", "00000000000", false},
        {"BY_CODE", "", false},
        {"alldataoutput", "000000000100", false},
    };
    for (const auto& c : cases) {
        SearchHarness h({{"A", 1}}, {});
        h.SetPatternName(c.name);
        snprintf(h.q().AcPt[3], KX_PTN_FIELD_SIZE, "%s", c.indexStart);
        EXPECT_EQ(kxq::UsesFullScan(h.q()), c.full) << c.name << " [" << c.indexStart << "]";
    }
}

// Resolves the terms of cond and runs the search step over the harness's data.
int Scan(SearchHarness& h, const char* cond) {
    h.ResetResult();
    h.SetCondition(cond);
    int rc = kxq::ResolveColumns(h.q());
    return rc != 0 ? rc : kxq::RunSearch(h.q());
}

const std::vector<kxs::Column> c_Cols = {{"CODE", 4}, {"NAME", 6}};
const std::vector<std::vector<std::string>> c_Records = {
    {"A01", "PEN"}, {"B02", "INK"}, {"", ""}, {"A01", "CAP"}, {"C03", "PENCIL"},
};

TEST(RunFullScan, AllRowsPatternsReturnEveryRecordInStoredOrder) {
    for (const char* name : {"AllDataOutput", "AllDataOutput-back"}) {
        SearchHarness h(c_Cols, c_Records);
        h.SetPatternName(name);
        h.q().AcPt[3][0] = 0;
        EXPECT_EQ(Scan(h, ""), 0);
        EXPECT_EQ(h.Rows(), h.RowsOf({0, 1, 2, 3, 4})) << name;
        EXPECT_EQ(h.q().lRowCount, 5);
    }
}

TEST(RunFullScan, ConditionSelectsRecordsInStoredOrder) {
    struct Case {
        const char* cond;
        std::vector<size_t> rows;
    } cases[] = {
        {"CODE = A01", {0, 3}},
        {"CODE = A01 and NAME != PEN", {3}},
        {"NAME = PEN or CODE = C03", {0, 4}},
        {"NAME > INK", {0, 4}},
        {"CODE <= A01", {0, 2, 3}},
        {"CODE = ZZZ", {}},
        {"", {}},  // no terms: the scan rejects every record
    };
    for (const auto& c : cases) {
        SearchHarness h(c_Cols, c_Records);
        EXPECT_EQ(Scan(h, c.cond), 0) << c.cond;
        EXPECT_EQ(h.Rows(), h.RowsOf(c.rows)) << c.cond;
    }
}

TEST(RunFullScan, EmptyDataAreaYieldsNoRows) {
    SearchHarness h(c_Cols, {});
    EXPECT_EQ(Scan(h, "CODE = A01"), 0);
    h.SetPatternName("AllDataOutput");
    EXPECT_EQ(Scan(h, ""), 0);
    EXPECT_TRUE(h.Rows().empty());
}

TEST(RunFullScan, ShortenedBoundValueStaysForLaterRecords) {
    // Against "A" plus two blanks, the record A<fill><blank> is less (equal lengths, raw bytes). Once
    // a record A has shortened the bound value to "A", the same record compares greater instead.
    const std::string c_Odd = std::string("A\x1f ", 3);
    {
        SearchHarness h({{"K", 3}}, {{c_Odd}});
        h.SetCondition("K < x");
        h.SetRight(0, "A  ");
        ASSERT_EQ(kxq::ResolveColumns(h.q()), 0);
        EXPECT_EQ(kxq::RunFullScan(h.q()), 0);
        EXPECT_EQ(h.Rows(), h.RowsOf({0}));
    }
    {
        SearchHarness h({{"K", 3}}, {{"A"}, {c_Odd}});
        h.SetCondition("K < x");
        h.SetRight(0, "A  ");
        ASSERT_EQ(kxq::ResolveColumns(h.q()), 0);
        EXPECT_EQ(kxq::RunFullScan(h.q()), 0);
        EXPECT_TRUE(h.Rows().empty());
        EXPECT_STREQ(h.q().Right[0], "A");
    }
}

TEST(RunFullScan, NumericTermsCompareNumbers) {
    SearchHarness h({{"P", 6}}, {{"100"}, {"100.0"}, {"1e2"}, {" 100"}, {"0100"}, {"abc"}, {"99"}});
    EXPECT_EQ(Scan(h, "P@ = 100"), 0);
    EXPECT_EQ(h.Rows(), h.RowsOf({0, 1, 2, 3, 4}));

    SearchHarness z({{"P", 6}}, {{"100"}, {"abc"}, {""}, {"-1"}});
    EXPECT_EQ(Scan(z, "P@ = 0"), 0);
    EXPECT_EQ(z.Rows(), z.RowsOf({1, 2}));
}

TEST(RunFullScan, ConnectiveErrorStopsAtTheFirstRecordThatHoldsTheFirstTerm) {
    SearchHarness h(c_Cols, c_Records);
    EXPECT_EQ(Scan(h, "CODE = B02 AND NAME = INK"), -5);
    EXPECT_TRUE(h.Rows().empty());
    EXPECT_EQ(h.LogTexts("比較演算子不正"), std::vector<std::string>{"比較演算子不正!! Ketugo[AND]"});

    SearchHarness quiet(c_Cols, c_Records);
    EXPECT_EQ(Scan(quiet, "CODE = ZZZ AND NAME = INK"), 0);
    EXPECT_TRUE(quiet.Log().find("比較演算子不正") == std::string::npos);
}

TEST(RunFullScan, FailedGrowthEndsTheScanAtOnce) {
    // Rows of 1,001 bytes: the text passes half of the first buffer with row 1,535.
    std::vector<std::vector<std::string>> records(2000, {std::string(1000, 'x')});
    SearchHarness h({{"W", 1000}}, records);
    h.SetPatternName("AllDataOutput");
    fault::ArmGrowth(true);
    int rc = Scan(h, "");
    fault::Disarm();
    EXPECT_EQ(rc, -6);
    EXPECT_EQ(h.q().lRowCount, KX_RESULT_FIRST_BUFFER / 2 / 1001 + 1);
}

}  // namespace

namespace {

// Sets the stored width of column c in the harness's column list, as a loader rewriting the list
// after the query checked it would.
void RewriteWidth(SearchHarness& h, long c, long lWidth) {
    unsigned char* p = const_cast<unsigned char*>(h.q().pColumns) + c * (long)sizeof(ST_ColumnDef) +
                       offsetof(ST_ColumnDef, ColumnSize);
    memcpy(p, &lWidth, sizeof lWidth);
}

TEST(RunFullScan, ColumnListRewrittenAfterTheCheckKeepsEveryReadInsideTheRecord) {
    struct {
        long widthA, widthB;
    } cases[] = {{1000000, 6}, {4, 1L << 40}, {-5, 6}, {10, -1}, {0, 0}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.widthA) + " " + std::to_string(c.widthB));
        SearchHarness h(c_Cols, c_Records);
        h.SetPatternName("AllDataOutput");
        RewriteWidth(h, 0, c.widthA);
        RewriteWidth(h, 1, c.widthB);
        // Every row line stays within the checked record and its separators, and holds only the
        // bytes of its own record, in order.
        EXPECT_EQ(Scan(h, ""), 0);
        std::vector<std::string> rows = h.Rows();
        ASSERT_EQ(rows.size(), c_Records.size());
        auto withoutTabs = [](std::string t) {
            t.erase(std::remove(t.begin(), t.end(), '\t'), t.end());
            return t;
        };
        for (size_t r = 0; r < rows.size(); r++) {
            EXPECT_LE((long)rows[r].size(), h.RecLen() + 1) << rows[r];
            const std::string record = withoutTabs(h.RowOf(r)), line = withoutTabs(rows[r]);
            EXPECT_EQ(record.compare(0, line.size(), line), 0) << "row " << r << ": " << line;
        }
        // A term on a column whose width now leaves the record is refused.
        h.ResetResult();
        h.SetCondition("NAME = ?");
        const bool bOutside = c.widthA < 0 || c.widthB < 0 || c.widthA + c.widthB > h.RecLen();
        if (bOutside) {
            EXPECT_EQ(kxq::ResolveColumns(h.q()), -7);
        }
    }
}

}  // namespace

namespace {

// A scan of one "=" text term must accept exactly the records the term's full text test accepts,
// whatever the stored text looks like around the value (blanks, fill bytes, zero bytes, a common
// prefix) and whatever the value (one byte to longer than the word read, trailing blank or not).
TEST(RunFullScan, EqualityScanAcceptsExactlyWhatTheTextTestAccepts) {
    const std::string fill(1, (char)KX_FILL_BYTE), nul(1, '\0');
    for (int width : {4, 5, 8, 12}) {
        for (const std::string value : {"A", "AB", "ABC", "ABCD", "ABC ", "ABCDEFG", "ABCDEFGH", "ABCDEFGHI", "A B"}) {
            if ((int)value.size() > width + 1) continue;
            // Records around the value: itself, with blanks or fill after it, cut, changed, prefixed.
            std::vector<std::string> stored = {value,
                                               value + " ",
                                               value + "  x",
                                               value + nul + "z",
                                               value.substr(0, value.size() - 1),
                                               value.substr(1),
                                               "x" + value,
                                               value + fill + "q",
                                               std::string(value.size(), ' '),
                                               "",
                                               value.substr(0, value.size() - 1) + " "};
            std::string changed = value;
            changed.back() ^= 1;
            stored.push_back(changed);
            std::vector<std::vector<std::string>> records;
            for (std::string v : stored) records.push_back({"r", v.substr(0, (size_t)width)});
            const std::vector<kxs::Column> cols = {{"K", 1}, {"F", width}};
            SCOPED_TRACE("width " + std::to_string(width) + " value [" + value + "]");

            SearchHarness scan(cols, records);
            scan.SetPatternName("");
            scan.SetCondition("F = ?");
            scan.SetRight(0, value);
            ASSERT_EQ(kxq::ResolveColumns(scan.q()), 0);
            ASSERT_EQ(kxq::RunFullScan(scan.q()), 0);

            SearchHarness each(cols, records);
            each.SetCondition("F = ?");
            each.SetRight(0, value);
            ASSERT_EQ(kxq::ResolveColumns(each.q()), 0);
            std::vector<size_t> accepted;
            for (size_t r = 0; r < records.size(); r++) {
                const unsigned char* pRecord =
                    each.q().data.pBase + each.q().tblDef.TblDataPos + (long)r * each.RecLen();
                if (kxq::EvaluateRow(each.q(), pRecord, kxq::ROW_SCAN) == 1) accepted.push_back(r);
            }
            // The text is compared as bytes (a stored zero byte ends a line for a reader of texts).
            std::string want;
            for (size_t r : accepted) want += scan.RowOf(r) + "\n";
            EXPECT_EQ(std::string(scan.q().pBufStart, (size_t)(scan.q().pWrite - scan.q().pBufStart)), want);
            EXPECT_EQ(std::string(scan.q().Right[0]), std::string(each.q().Right[0]));
        }
    }
}

}  // namespace
