// Text-to-number conversion: the short path for plain decimals must give strtold's value, bit for
// bit, in every rounding mode, and hand every other text to strtold; the comparison of plain
// decimal fields on their digits must give the sign that comparing strtold values gives.
#include "core/number_text.h"

#include <fenv.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "query/decimal_bound.h"

namespace {

const int c_RoundingModes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

// Restores round-to-nearest when a test leaves, also on failure.
struct RoundingGuard {
    ~RoundingGuard() { fesetround(FE_TONEAREST); }
};

// The 80 bits of an x87 long double (the rest of its 16 bytes is padding); NaNs compare as NaN.
bool SameValue(long double a, long double b) {
    if (isnan(a) || isnan(b)) return isnan(a) && isnan(b);
    return memcmp(&a, &b, 10) == 0;
}

struct Strtold {
    long double ld;
    int rc;
};
Strtold ByStrtold(const std::string& text) {
    char* pEnd;
    long double ld = strtold(text.c_str(), &pEnd);
    return {ld, *pEnd == 0 ? 0 : -1};
}

void ExpectLikeStrtold(const std::string& text) {
    Strtold want = ByStrtold(text);
    long double ld = -1;
    EXPECT_EQ(to_long_double(text.c_str(), &ld), want.rc) << "[" << text << "]";
    EXPECT_TRUE(SameValue(ld, want.ld)) << "[" << text << "] " << (double)ld << " vs " << (double)want.ld;
    // A stored field: not terminated, fill bytes already cut off by the caller.
    std::string field = text + "\x1f\x1f";
    long double ldn = -1;
    to_long_double_n(field.data(), (long)text.size(), &ldn);
    EXPECT_TRUE(SameValue(ldn, want.ld)) << "field [" << text << "]";
}

// Decimal texts of 1 to 19 digits with the point anywhere, some signed; a fixed generator.
std::vector<std::string> PlainDecimals(int n) {
    std::vector<std::string> out;
    unsigned long long x = 0x2545F4914F6CDD1Dull;
    for (int i = 0; i < n; i++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        int iDigits = 1 + (int)(x % 19);
        std::string s;
        if ((x >> 8) % 4 == 0) s += (x >> 10) % 2 ? "-" : "+";
        unsigned long long y = x * 0x9E3779B97F4A7C15ull;
        int iPoint = (int)((x >> 16) % (unsigned)(iDigits + 2)) - 1;  // -1: no point
        for (int d = 0; d < iDigits; d++) {
            if (d == iPoint) s += '.';
            s += (char)('0' + (y % 10));
            y = y / 10 + (x >> (d % 32)) * 7;
        }
        if (iPoint == iDigits) s += '.';
        out.push_back(s);
    }
    return out;
}

TEST(ToLongDouble, EqualsStrtoldForEdgeTextsInEveryRoundingMode) {
    RoundingGuard guard;
    // clang-format off
    const char* texts[] = {"0", "-0", "+0.0", "12", "12.", ".5", "+.5", "-12.50", "0.1", "0.3", "2.675",
                           "9999999999999999999", "999999999.9999999999", "0.0000000000000000001",
                           "18446744073709551615", "00000000000000000012", "1.7976931348623157",
                           "123456789012345678.9", "1e2", "0x10", " 12", "12 ", "12AB", "", ".", "-", "+",
                           "1.2.3", "inf", "nan", "-.", "1,5", "\t7"};
    // clang-format on
    for (int mode : c_RoundingModes) {
        ASSERT_EQ(fesetround(mode), 0);
        for (const char* t : texts) ExpectLikeStrtold(t);
    }
}

TEST(ToLongDouble, EqualsStrtoldForGeneratedDecimalsInEveryRoundingMode) {
    RoundingGuard guard;
    std::vector<std::string> texts = PlainDecimals(20000);
    for (int mode : c_RoundingModes) {
        ASSERT_EQ(fesetround(mode), 0);
        for (const std::string& t : texts) ExpectLikeStrtold(t);
        if (HasFailure()) return;
    }
}

#if defined(__x86_64__) || defined(__i386__)
TEST(ToLongDouble, LoweredX87PrecisionLeavesEveryTextToStrtold) {
    unsigned short uOld, uDouble;
    __asm__("fnstcw %0" : "=m"(uOld));
    uDouble = (unsigned short)((uOld & ~0x300) | 0x200);  // 53-bit significands
    __asm__ volatile("fldcw %0" : : "m"(uDouble));
    bool bUsable = kxq::ExactDecimalUsable();
    std::vector<std::string> texts = PlainDecimals(2000);
    for (const std::string& t : texts) ExpectLikeStrtold(t);
    __asm__ volatile("fldcw %0" : : "m"(uOld));
    EXPECT_FALSE(bUsable);
    EXPECT_TRUE(kxq::ExactDecimalUsable());
}
#endif

TEST(ToLongDouble, DecimalCommaLocaleLeavesEveryTextToStrtold) {
    locale_t loc = (locale_t)0;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"}) {
        if ((loc = newlocale(LC_NUMERIC_MASK, name, (locale_t)0)) != (locale_t)0) break;
    }
    if (loc == (locale_t)0) GTEST_SKIP() << "no locale with a decimal comma is installed";
    locale_t old = uselocale(loc);
    EXPECT_FALSE(kxq::ExactDecimalUsable());
    for (const char* t : {"1.5", "1,5", "12", "-0,25"}) ExpectLikeStrtold(t);
    uselocale(old);
    freelocale(loc);
}

long Sign(long double a, long double b) { return a > b ? 1 : a < b ? -1 : 0; }

// Every generated field against bounds near it, equal to it, and far away, in every rounding mode.
TEST(DecimalBound, DigitComparisonGivesTheSignOfTheConvertedValues) {
    RoundingGuard guard;
    std::vector<std::string> fields = PlainDecimals(3000);
    const char* bounds[] = {
        "0", "-0", "50000.00", "0.1", "-7.25", "1e300", "-1e300", "123.456789", "9999999999999999999", "inf", "-inf"};
    for (int mode : c_RoundingModes) {
        ASSERT_EQ(fesetround(mode), 0);
        std::vector<std::string> allBounds(bounds, bounds + sizeof bounds / sizeof bounds[0]);
        for (size_t i = 0; i < 100; i++) allBounds.push_back(fields[i * 29 % fields.size()]);  // ties
        std::vector<long double> values;
        std::vector<kxq::PlainDecimal> digits(fields.size());
        for (size_t i = 0; i < fields.size(); i++) {
            values.push_back(ByStrtold(fields[i]).ld);
            ASSERT_TRUE(kxq::ParsePlainDecimal(fields[i].data(), fields[i].size(), &digits[i])) << fields[i];
        }
        for (const std::string& b : allBounds) {
            const long double ldBound = ByStrtold(b).ld;
            kxq::DecimalBound bound;
            kxq::InitDecimalBound(&bound, ldBound, kxq::ExactDecimalUsable());
            ASSERT_TRUE(bound.bUsable) << b;
            for (size_t i = 0; i < fields.size(); i++) {
                long hkk = 99;
                ASSERT_TRUE(kxq::CompareDecimal(&bound, digits[i], &hkk));
                ASSERT_EQ(hkk, Sign(values[i], ldBound)) << fields[i] << " vs " << b << " mode " << mode;
            }
        }
    }
}

TEST(DecimalBound, NanBoundIsLeftToTheValueComparison) {
    kxq::DecimalBound bound;
    kxq::InitDecimalBound(&bound, ByStrtold("nan").ld, true);
    kxq::PlainDecimal d;
    ASSERT_TRUE(kxq::ParsePlainDecimal("5", 1, &d));
    long hkk = 99;
    EXPECT_FALSE(kxq::CompareDecimal(&bound, d, &hkk));
    EXPECT_EQ(hkk, 99);
}

}  // namespace
