// Numeric terms in a full scan: whatever form a stored field has, a record is accepted exactly
// when comparing strtold's values accepts it, also when two terms test the same field (a range).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "query/full_scan.h"
#include "query/row_predicate.h"
#include "query/search_harness.h"

namespace {

using kxs::SearchHarness;

// Stored texts of every kind: plain decimals (with and without sign, point, leading zeros), forms
// only strtold reads, partly numeric texts, and more digits than the short path takes.
const std::vector<std::string> c_Prices = {
    "100",     "100.00",     "99.995",  "-5",     "-0",
    "1e2",     " 100",       "0x64",    "abc",    "",
    "100.001", "50000",      "0050000", "-100.5", "12345678901234567890",
    "1.5.5",   "99.9999999", ".5",      "+100",   "100.",
    "-.25",    "1,5",
};

// strtold's value of the longest leading number of a stored text, 0 when there is none.
long double StoredValue(const std::string& s) { return strtold(s.c_str(), nullptr); }

bool Holds(const std::string& op, long double a, long double b) {
    long hkk = a > b ? 1 : a < b ? -1 : 0;
    return op == ">="   ? hkk >= 0
           : op == "<=" ? hkk <= 0
           : op == ">"  ? hkk > 0
           : op == "<"  ? hkk < 0
           : op == "!=" ? hkk != 0
                        : hkk == 0;
}

TEST(NumericScan, AcceptsExactlyWhatStrtoldValuesAccept) {
    struct Case {
        const char* op1;
        const char* v1;
        const char* conn;
        const char* op2;
        const char* v2;
    } cases[] = {
        {">=", "99.995", "and", "<=", "100"},   {">", "-5", "and", "<", "0.5"},   {">=", "100", "and", "<=", "100"},
        {"<", "-1", "or", ">", "1000"},         {"!=", "100", "and", ">=", "-0"}, {"=", "0", "or", "=", "100"},
        {">=", "-100.5", "and", "<=", "-0.25"}, {">", "1e3", "or", "<=", "0x10"},
    };
    std::vector<std::vector<std::string>> records;
    for (const std::string& p : c_Prices) records.push_back({p, "x"});
    for (const Case& c : cases) {
        SearchHarness h({{"P", 22}, {"N", 1}}, records);
        h.ResetResult();
        std::string cond = std::string("P@ ") + c.op1 + " a " + c.conn + " P@ " + c.op2 + " b";
        h.SetCondition(cond);
        h.SetRight(0, c.v1);
        h.SetRight(1, c.v2);
        ASSERT_EQ(kxq::ResolveColumns(h.q()), 0);
        ASSERT_EQ(kxq::RunSearch(h.q()), 0) << cond;
        std::vector<size_t> want;
        for (size_t n = 0; n < c_Prices.size(); n++) {
            long double v = StoredValue(c_Prices[n]);
            bool b1 = Holds(c.op1, v, strtold(c.v1, nullptr));
            bool b2 = Holds(c.op2, v, strtold(c.v2, nullptr));
            if (std::string(c.conn) == "and" ? b1 && b2 : b1 || b2) want.push_back(n);
        }
        EXPECT_EQ(h.Rows(), h.RowsOf(want)) << cond << " a=" << c.v1 << " b=" << c.v2;
    }
}

}  // namespace
