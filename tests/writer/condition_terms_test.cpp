// Condition texts cut into terms by the writer and by the reader alike, and the key order of index
// rows.
#include "condition_terms.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>
#include <vector>

#include "core/condition_cut.h"

namespace {

// Terms rendered as "left|numeric|hikaku|right|ketugo", one per element.
std::string Rendered(const std::string& left, bool numeric, const std::string& hikaku, const std::string& right,
                     const std::string& ketugo) {
    return left + "|" + (numeric ? "1" : "0") + "|" + hikaku + "|" + right + "|" + ketugo;
}

std::vector<std::string> WriterTerms(const std::string& condition) {
    std::vector<std::string> out;
    for (const kxw::Term& t : kxw::ParseCondition(condition))
        out.push_back(Rendered(t.left, t.numeric, t.hikaku, t.right, t.ketugo));
    return out;
}

// The reader's cut of the same text, as a query cuts its pattern's condition; a refusal fails.
std::vector<std::string> ReaderTerms(const std::string& condition) {
    std::unique_ptr<kxq::QueryCall> q(new kxq::QueryCall());
    snprintf(q->AcPt[2], KX_PTN_FIELD_SIZE, "%s", condition.c_str());
    const char* fault = kxq::CutCondition(*q);
    EXPECT_EQ(fault, nullptr) << "the reader refuses [" << condition << "]: " << fault;
    std::vector<std::string> out;
    for (int k = 0; k < q->iTermNum; k++)
        out.push_back(Rendered(q->Left[k], q->Left_Nid[k] != 0, q->Hikaku[k], q->Right[k], q->Ketugo[k]));
    return out;
}

// n terms "C<k> = v<k> and", the last without its connective: the most the reader takes is 20.
std::string ManyTerms(int n) {
    std::string s;
    for (int k = 0; k < n; k++) s += (k ? " and C" : "C") + std::to_string(k) + " = v" + std::to_string(k);
    return s;
}

// One table, both parsers: the writer's and the reader's cut give the same terms for each text.
TEST(ConditionTermsTest, CutsTokensLikeTheReader) {
    struct Case {
        std::string condition;
        std::vector<std::string> terms;
    } cases[] = {
        {"CODE = ? and PRICE@ >= ?", {"CODE|0|=|?|and", "PRICE|1|>=|?|"}},
        {"A = ?", {"A|0|=|?|"}},
        {"", {}},
        {" A = ?", {}},                                     // leading blank: empty first name ends the list
        {"A  = ? and B = 1", {"A|0||=|?", "and|0|B|=|1"}},  // two blanks shift the later tokens
        {"PRICE@X = 5", {"PRICE|1|=|5|"}},
        {"P@ >= 10.5 and P@ < -2e3", {"P|1|>=|10.5|and", "P|1|<|-2e3|"}},  // literals the reader converts
        {"A = ? and @B = ?", {"A|0|=|?|and"}},                             // "@B" names nothing: the list ends there
        {"A\t= ?", {"A\t=|0|?||"}},                                        // a tab is an ordinary byte
        {"A = ? and ", {"A|0|=|?|and"}},
        {"A = x or B != y OR", {"A|0|=|x|or", "B|0|!=|y|OR"}},
        {"A = x  ", {"A|0|=|x|"}},  // trailing blanks: empty connective, then an empty name
        {"A = x and B", {"A|0|=|x|and", "B|0|||"}},
        {ManyTerms(20), {}},  // expected filled in below
    };
    for (int k = 0; k < 20; k++)
        cases[13].terms.push_back("C" + std::to_string(k) + "|0|=|v" + std::to_string(k) + "|" + (k < 19 ? "and" : ""));
    for (const Case& c : cases) {
        SCOPED_TRACE("condition [" + c.condition + "]");
        EXPECT_EQ(WriterTerms(c.condition), c.terms);
        EXPECT_EQ(ReaderTerms(c.condition), c.terms);
    }
}

TEST(ConditionTermsTest, KeyOrderIgnoresTrailingBlanksAndComparesUnsignedBytes) {
    struct Case {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {
        {"AB", "AB", 0},   {"AB", "AB  ", 0}, {"AB ", "AB", 0},  {"", "   ", 0},       {"A", "AB", -1}, {"AB", "A", 1},
        {"A B", "AB", -1}, {"A B", "A", 1},   {"Z", "\xE3", -1}, {"\x7F", "\x80", -1}, {"", "A", -1},   {" A", "A", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.a + "] vs [" + c.b + "]");
        int r = kxw::CompareKeyText(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
}

TEST(ConditionTermsTest, KeyTextDropsTrailingFillOnly) {
    EXPECT_EQ(kxw::KeyText("AB\x1F\x1F"), "AB");
    EXPECT_EQ(kxw::KeyText("A\x1F"
                           "B"),
              "A\x1F"
              "B");
    EXPECT_EQ(kxw::KeyText("AB \x1F"), "AB ");
    EXPECT_TRUE(kxw::KeyTextUsable("AB \xE3\x81\x82"));
    EXPECT_FALSE(
        kxw::KeyTextUsable("A\x1F"
                           "B"));
    EXPECT_FALSE(kxw::KeyTextUsable(std::string("A\0B", 3)));
}

}  // namespace
