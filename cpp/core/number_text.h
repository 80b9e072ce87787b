// Text-to-number conversion of condition values and numeric fields.
//
// Plain decimal texts, the usual content of a numeric column, take an exact short path that gives
// the value strtold gives; every other text goes to strtold itself.
#ifndef KX_NUMBER_TEXT_H
#define KX_NUMBER_TEXT_H

#include <stddef.h>
#include <stdint.h>

// Converts in_str with strtold (current locale); *out_ld receives the value in every case.
// 0 when the whole text was consumed (the empty text gives 0 with result 0), -1 otherwise.
int to_long_double(const char* in_str, long double* out_ld);

// As to_long_double over the first lLen bytes of p (which need not be terminated; the text ends
// early at a zero byte). Used on stored fields.
int to_long_double_n(const char* p, long lLen, long double* out_ld);

namespace kxq {

// True when ExactDecimal may stand in for strtold on this thread now: the locale's decimal point
// is "." and the x87 unit computes in its full 64-bit precision (the process default). A search
// asks once; the two conversions above ask on every call.
bool ExactDecimalUsable();

// 10^0 .. 10^27: 5^27 < 2^64, so each is exact in the 64-bit significand of long double.
inline constexpr long double c_ExactPow10[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                               1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                                               1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

// A plain decimal text: an optional sign, digits with at most one ".", at least one digit, ending
// after lLen bytes or at a zero byte; at most 19 digits, so that they form an exact 64-bit integer
// and the decimals an exact power of ten. Its value is uDigits / 10^iDecimals, negated when
// bNegative.
struct PlainDecimal {
    bool bNegative;
    uint64_t uDigits;
    int iDecimals;
};

// True, with *pd filled, when the whole text is a plain decimal; false for every other text:
// white space, exponents, hexadecimal, infinity, more digits.
inline bool ParsePlainDecimal(const char* p, size_t lLen, PlainDecimal* pd) {
    size_t i = 0;
    bool bNegative = false;
    if (i < lLen && (p[i] == '+' || p[i] == '-')) bNegative = p[i++] == '-';
    // The digits before and after the point, each run in a loop of one test per byte; more than
    // 19 digits in all (leading zeros count too) go to strtold, whatever the wrapped sum holds.
    uint64_t uDigits = 0;
    const size_t lStart = i;
    unsigned d;
    while (i < lLen && (d = (unsigned)(unsigned char)p[i] - '0') <= 9) {
        uDigits = uDigits * 10 + d;
        i++;
    }
    size_t lDigits = i - lStart, lDecimals = 0;
    if (i < lLen && p[i] == '.') {
        const size_t lFrac = ++i;
        while (i < lLen && (d = (unsigned)(unsigned char)p[i] - '0') <= 9) {
            uDigits = uDigits * 10 + d;
            i++;
        }
        lDecimals = i - lFrac;
        lDigits += lDecimals;
    }
    if (i < lLen && p[i] != '\0') return false;  // any other byte before the end
    if (lDigits == 0 || lDigits > 19) return false;
    pd->bNegative = bNegative;
    pd->uDigits = uDigits;
    pd->iDecimals = (int)lDecimals;
    return true;
}

// Digits and power of ten are exact, so the one division rounds once, in the current rounding
// mode, to exactly the value strtold gives for the text, provided ExactDecimalUsable(). The sign
// goes on before the division: a directed rounding mode rounds a negative quotient the other way.
inline long double PlainDecimalValue(const PlainDecimal& d) {
    long double ld = (long double)d.uDigits;
    if (d.bNegative) ld = -ld;
    if (d.iDecimals > 0) ld /= c_ExactPow10[d.iDecimals];
    return ld;
}

// strtold's value of a plain decimal text (see above); false, *out_ld untouched, for other texts.
inline bool ExactDecimal(const char* p, size_t lLen, long double* out_ld) {
    PlainDecimal d;
    if (!ParsePlainDecimal(p, lLen, &d)) return false;
    *out_ld = PlainDecimalValue(d);
    return true;
}

}  // namespace kxq

#endif  // KX_NUMBER_TEXT_H
