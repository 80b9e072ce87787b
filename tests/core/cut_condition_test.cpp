// CutCondition on its own: the term arrays it fills, the limits of the term list and its fields,
// the conversion of numeric literals, and which fault is named when several apply.
#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "core/condition_cut.h"

namespace {

const char c_Limits[] = "条件式の項目数または項目長超過";
const char c_NotNumber[] = "条件式の数値項目に数値以外の値";

struct Cut {
    std::unique_ptr<kxq::QueryCall> q{new kxq::QueryCall()};
    const char* fault = nullptr;

    explicit Cut(const std::string& cond) {
        snprintf(q->AcPt[2], KX_PTN_FIELD_SIZE, "%s", cond.c_str());
        fault = kxq::CutCondition(*q);
    }
    // Term k as "Left[@] Hikaku Right Ketugo".
    std::string Term(int k) const {
        return std::string(q->Left[k]) + (q->Left_Nid[k] ? "@" : "") + " " + q->Hikaku[k] + " " + q->Right[k] + " " +
               q->Ketugo[k];
    }
    std::vector<std::string> Terms() const {
        std::vector<std::string> out;
        for (int k = 0; k < q->iTermNum; k++) out.push_back(Term(k));
        return out;
    }
};

// n terms "C<k> = v<k> and", the last without its connective.
std::string Terms(int n) {
    std::string s;
    for (int k = 0; k < n; k++) s += (k ? " and " : "") + ("C" + std::to_string(k)) + " = v" + std::to_string(k);
    return s;
}

TEST(CutCondition, FillsTheTermsAndEndsTheListAtTheFirstEmptyName) {
    struct Case {
        const char* cond;
        std::vector<std::string> terms;
    } cases[] = {
        {"CODE = A01 or NAME != PEN", {"CODE = A01 or", "NAME != PEN "}},
        {"PRICE@xyz >= ? and CODE < B", {"PRICE@ >= ? and", "CODE < B "}},
        {"CODE = A01 and @PRICE >= abc", {"CODE = A01 and"}},  // the literal after the end is not read
        {"CODE  = A01", {"CODE  = A01"}},                      // an empty token shifts the rest
        {" CODE = A01", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        Cut cut(c.cond);
        EXPECT_EQ(cut.fault, nullptr) << c.cond;
        EXPECT_EQ(cut.Terms(), c.terms) << c.cond;
    }
}

TEST(CutCondition, EmptiesEveryTermOfAnEarlierCondition) {
    Cut cut(Terms(20));
    ASSERT_EQ(cut.q->iTermNum, 20);
    cut.q->Right_Num[1] = 5;
    cut.q->Left_Nid[1] = 1;
    snprintf(cut.q->AcPt[2], KX_PTN_FIELD_SIZE, "A = 1");
    ASSERT_EQ(kxq::CutCondition(*cut.q), nullptr);
    EXPECT_EQ(cut.Terms(), std::vector<std::string>{"A = 1 "});
    for (int k = 1; k < KX_TERM_SLOTS; k++) {
        EXPECT_EQ(cut.Term(k), "   ") << k;
        EXPECT_EQ(cut.q->Right_Num[k], 0) << k;
    }
}

TEST(CutCondition, TermListAndFieldsStayWithinTheirBounds) {
    const std::string name255(255, 'N'), value255(255, 'v');
    struct Case {
        const char* what;
        std::string cond;
        const char* fault;
        int terms;
    } cases[] = {
        {"20 terms", Terms(20), nullptr, 20},
        {"20 terms and blanks after them", Terms(20) + "   ", nullptr, 20},
        {"a connective after 20 terms", Terms(20) + " and", nullptr, 20},
        {"a 21st term", Terms(20) + " and X", c_Limits, 0},
        {"name of 255 bytes", name255 + " = 1", nullptr, 1},
        {"name of 256 bytes", name255 + "N = 1", c_Limits, 0},
        {"name cut short by its '@'", "N@" + name255 + " = 1", nullptr, 1},
        {"value of 255 bytes", "A = " + value255, nullptr, 1},
        {"value of 256 bytes", "A = " + value255 + "v", c_Limits, 0},
        {"operator of 4 bytes", "A ==== 1", nullptr, 1},
        {"operator of 5 bytes", "A ===== 1", c_Limits, 0},
        {"connective of 4 bytes", "A = 1 andd B = 2", nullptr, 2},
        {"connective of 5 bytes", "A = 1 anddd B = 2", c_Limits, 0},
    };
    for (const Case& c : cases) {
        Cut cut(c.cond);
        if (c.fault) {
            EXPECT_STREQ(cut.fault, c.fault) << c.what;
        } else {
            EXPECT_EQ(cut.fault, nullptr) << c.what;
            EXPECT_EQ(cut.q->iTermNum, c.terms) << c.what;
        }
    }
}

TEST(CutCondition, NumericLiteralsAreConvertedOrRefused) {
    struct Case {
        std::string cond;
        const char* fault;
        long double num;  // Right_Num[1] when sound
    } cases[] = {
        {"A = x and P@ >= 1e2", nullptr, 100},
        {"A = x and P@ >= -0x10", nullptr, -16},
        {"A = x and P@ >= ?", nullptr, 0},  // a placeholder waits for its value
        {"A = x and P >= 7", nullptr, 0},   // text term: no conversion
        {"A = x and P@ >= abc", c_NotNumber, 0},
        {"A = x and P@ >= 12abc", c_NotNumber, 0},
        {"A = x and P@ >=", nullptr, 0},  // an empty literal reads as 0
        // The limits are checked over the whole text before any literal.
        {"P@ = abc and " + Terms(20), c_Limits, 0},
    };
    for (const Case& c : cases) {
        Cut cut(c.cond);
        if (c.fault) {
            EXPECT_STREQ(cut.fault, c.fault) << c.cond;
            continue;
        }
        EXPECT_EQ(cut.fault, nullptr) << c.cond;
        EXPECT_EQ(cut.q->Right_Num[1], c.num) << c.cond;
    }
}

}  // namespace
