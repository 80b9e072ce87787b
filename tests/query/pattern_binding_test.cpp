// Condition parsing and parameter binding as a query shows them: the term lines written at trace
// level 4 before and after binding, the rows the terms select, and the numeric values at level 9.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/log_entries.h"
#include "support/segment_fixture.h"

namespace {

using kxt::TestWorld;
using Lines = std::vector<std::string>;

const std::string c_Header = "CODE\tNAME\tPRICE\n";
// Expected result lines, with fields filled to the widths 4, 6 and 8 that ItemTable gives its
// columns; the two must change together. A line takes 4 + 1 + 6 + 1 + 8 + 1 = 21 bytes.
const std::string c_A01 = kxt::Padded("A01", 4) + "\t" + kxt::Padded("PEN", 6) + "\t" + kxt::Padded("100", 8) + "\n";
const std::string c_A02 = kxt::Padded("A02", 4) + "\t" + kxt::Padded("INK", 6) + "\t" + kxt::Padded("250", 8) + "\n";
const std::string c_B01 = kxt::Padded("B01", 4) + "\t" + kxt::Padded("PAD", 6) + "\t" + kxt::Padded("75", 8) + "\n";

kxw::Table ItemTable(const std::vector<kxw::Pattern>& patterns) {
    kxw::Table t;
    t.tblId = "ITEM";
    t.columns = {{"CODE", 4}, {"NAME", 6}, {"PRICE", 8}};
    t.rows = {{"A01", "PEN", "100"}, {"A02", "INK", "250"}, {"B01", "PAD", "75"}};
    t.patterns = patterns;
    return t;
}

// With the default empty params, a ? in the condition has no name to fill it and is compared as
// the text ?.
kxw::Pattern P(const std::string& name, const std::string& cond, const Lines& params = {}) {
    kxw::Pattern p;
    p.name = name;
    p.condition = cond;
    p.params = params;
    return p;
}

// Reads the whole log and keeps its order, so callers empty the log after publishing and before
// the query they examine.
Lines TextsStartingWith(const std::string& prefix) {
    Lines out;
    for (const std::string& t : kxt::LogTexts(TestWorld::Get().ReadLog()))
        if (t.rfind(prefix, 0) == 0) out.push_back(t);
    return out;
}

// Binding leaves a condition without named placeholders unchanged, so the same term lines are
// expected before it and after it.
Lines Twice(const Lines& l) {
    Lines both = l;
    both.insert(both.end(), l.begin(), l.end());
    return both;
}

TEST(PatternBinding, ConditionTextIsCutAtEveryBlankIntoFieldsOfFourTokenTerms) {
    struct Case {
        const char* cond;
        Lines terms;  // the term lines, written once before and once after binding
        std::string rows;
    };
    // Cutting at each single blank means two blanks produce an empty token: CODE, the empty token,
    // = and A01 then fill name, operator, value and connective in that order, so the comparison no
    // longer selects a row.
    const Case cases[] = {
        {"CODE = A01", {"Left[CODE] Hikaku[=] Right[A01] Ketugo[]"}, c_A01},
        {"CODE = A01 ", {"Left[CODE] Hikaku[=] Right[A01] Ketugo[]"}, c_A01},  // empty last token
        {"CODE = A01 or CODE = B01",
         {"Left[CODE] Hikaku[=] Right[A01] Ketugo[or]", "Left[CODE] Hikaku[=] Right[B01] Ketugo[]"},
         c_A01 + c_B01},
        {" CODE = A01", {}, ""},                                                     // empty first name: no terms
        {"", {}, ""},                                                                // no terms: every record rejected
        {"CODE  = A01", {"Left[CODE] Hikaku[] Right[=] Ketugo[A01]"}, ""},           // later tokens shift
        {"NAME = PEN\tINK", {"Left[NAME] Hikaku[=] Right[PEN\tINK] Ketugo[]"}, ""},  // a tab is no separator
        {"CODE = ?", {"Left[CODE] Hikaku[=] Right[?] Ketugo[]"}, ""},                // no names: stays "?"
        {"PRICE@xyz >= 100", {"Left[PRICE] Hikaku[>=] Right[100] Ketugo[]"}, c_A01 + c_A02},  // numeric
        {"@PRICE >= 0", {}, ""},  // empty name ends the list
        {"CODE = A01 and @PRICE >= 0", {"Left[CODE] Hikaku[=] Right[A01] Ketugo[and]"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.cond + "]");
        ASSERT_TRUE(TestWorld::Get().Publish({ItemTable({P("P", c.cond)})}, 4));
        TestWorld::Get().TruncateLog();
        kxt::QueryResult r = kxt::Query({"", "ITEM", "P", "code", "A01"});  // the pair names no parameter
        // The code is the byte length of the text when a row matched and 0 when none did, although
        // the header is delivered either way: one row gives 16 + 21 = 37.
        EXPECT_EQ(r.rc, (int)(c.rows.empty() ? 0 : (c_Header + c.rows).size()));
        EXPECT_EQ(r.text, c_Header + c.rows);
        EXPECT_EQ(TextsStartingWith("Left["), Twice(c.terms));
    }
}

TEST(PatternBinding, ValueThatIsItselfAPlaceholderLeavesItOpenForTheNextName) {
    ASSERT_TRUE(TestWorld::Get().Publish({ItemTable({P("Q2", "CODE = ? or NAME = ?", {"a", "b"})})}, 4));
    TestWorld::Get().TruncateLog();
    kxt::QueryResult r = kxt::Query({"", "ITEM", "Q2", "a", "?", "b", "A02"});
    EXPECT_EQ(r.text, c_Header + c_A02);
    // Name a puts ? into the first term, which therefore still looks open. Name b then fills that
    // same term with A02, and the second term keeps its ?, so only the CODE term can select a row.
    EXPECT_EQ(TextsStartingWith("Left["),
              (Lines{"Left[CODE] Hikaku[=] Right[?] Ketugo[or]", "Left[NAME] Hikaku[=] Right[?] Ketugo[]",
                     "Left[CODE] Hikaku[=] Right[A02] Ketugo[or]", "Left[NAME] Hikaku[=] Right[?] Ketugo[]"}));
}

TEST(PatternBinding, NumericValuesAreLoggedAtLevelNineAndAnEmptyOneBeforeItIsRefused) {
    ASSERT_TRUE(TestWorld::Get().Publish({ItemTable({P("MIN", "PRICE@ >= ?", {"p"})})}, 9));
    struct Case {
        const char* value;
        int rc;
        Lines tail;  // the messages from the number on
    };
    // 0x10 is 16 and " 12" is 12, both below the lowest price 75, so all three rows match. The
    // empty value is converted to 0 and logged first; the refusal with -4 comes after that.
    const Case cases[] = {
        {"0x10", (int)(c_Header + c_A01 + c_A02 + c_B01).size(), {"Right_Num[0] = 16.000000"}},
        {" 12", (int)(c_Header + c_A01 + c_A02 + c_B01).size(), {"Right_Num[0] = 12.000000"}},
        {"",
         -4,
         {"Right_Num[0] = 0.000000", "Prm[3] = [p]", "Prm[4] = []",
          "検索パラメータが共有メモリ検索項目にありません2!!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("[") + c.value + "]");
        TestWorld::Get().TruncateLog();
        EXPECT_EQ(kxt::Query({"", "ITEM", "MIN", "p", c.value}).rc, c.rc);
        Lines texts = kxt::LogTexts(TestWorld::Get().ReadLog());
        size_t at = 0;
        while (at < texts.size() && texts[at].rfind("Right_Num[", 0) != 0) at++;
        ASSERT_LT(at, texts.size());
        // The end is clamped to the log's size, so a log that stops early fails the comparison
        // instead of reading past the vector.
        Lines tail(texts.begin() + (long)at, texts.begin() + (long)std::min(texts.size(), at + c.tail.size()));
        EXPECT_EQ(tail, c.tail);
    }
}

}  // namespace
