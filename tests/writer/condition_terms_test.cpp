// Condition texts cut into terms as the reader cuts them, and the key order of index rows.
#include "condition_terms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Terms rendered as "left|numeric|hikaku|right|ketugo", one per element.
std::vector<std::string> Render(const std::string& condition) {
    std::vector<std::string> out;
    for (const kxw::Term& t : kxw::ParseCondition(condition))
        out.push_back(t.left + "|" + (t.numeric ? "1" : "0") + "|" + t.hikaku + "|" + t.right + "|" + t.ketugo);
    return out;
}

TEST(ConditionTermsTest, CutsTokensLikeTheReader) {
    struct Case {
        const char* condition;
        std::vector<std::string> terms;
    } cases[] = {
        {"CODE = ? and PRICE@ >= ?", {"CODE|0|=|?|and", "PRICE|1|>=|?|"}},
        {"A = ?", {"A|0|=|?|"}},
        {"", {}},
        {" A = ?", {}},                                     // leading blank: empty first name ends the list
        {"A  = ? and B = 1", {"A|0||=|?", "and|0|B|=|1"}},  // two blanks shift the later tokens
        {"PRICE@X = 5", {"PRICE|1|=|5|"}},
        {"A = ? and @B = ?", {"A|0|=|?|and"}},  // "@B" names nothing: the list ends there
        {"A\t= ?", {"A\t=|0|?||"}},             // a tab is an ordinary byte
        {"A = ? and ", {"A|0|=|?|and"}},
        {"A = x or B != y OR", {"A|0|=|x|or", "B|0|!=|y|OR"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("condition [") + c.condition + "]");
        EXPECT_EQ(Render(c.condition), c.terms);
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
