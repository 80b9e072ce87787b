// A numeric term's bound value, compared with plain decimal fields on their digits alone.
//
// Converting digits / 10^k to long double rounds monotonically in the digits, so for the bound B
// and a number of decimals k there are two integers: the least digits whose value is >= B, and the
// least whose value is > B. With them a non-negative plain decimal field compares with B by two
// integer comparisons, exactly as its converted value would; no division runs per field. The two
// integers of a k are found once, by bisection over the conversion itself, when a field with k
// decimals first comes. Negative fields are converted and compared as values.
//
// Thread safety: one DecimalBound belongs to one search of one query; the rounding mode and
// precision of the thread must stay as they were when it was set up (they do within a search).
#ifndef KX_DECIMAL_BOUND_H
#define KX_DECIMAL_BOUND_H

#include <stdint.h>

#include "core/number_text.h"

namespace kxq {

struct DecimalBound {
    long double ldBound;
    bool bUsable;      // ExactDecimalUsable() and the bound is a number (not NaN)
    uint32_t uKnown;   // bit k: the thresholds of k decimals are found
    uint64_t uGe[28];  // least digits / 10^k >= bound (10^19: none below 10^19)
    uint64_t uGt[28];  // least digits / 10^k > bound
};

void InitDecimalBound(DecimalBound* pb, long double ldBound, bool bExactDecimal);

// Finds the two thresholds of k decimals (out of line: once per k and search).
void FindDecimalThresholds(DecimalBound* pb, int k);

// The sign of (value - bound), as CompareFieldNumeric gives it for a field whose text is the plain
// decimal d. False when the bound is not usable.
inline bool CompareDecimal(DecimalBound* pb, const PlainDecimal& d, long* phkk) {
    if (!pb->bUsable) return false;
    if (d.bNegative && d.uDigits != 0) {
        long double ld = PlainDecimalValue(d);
        *phkk = ld > pb->ldBound ? 1 : ld < pb->ldBound ? -1 : 0;
        return true;
    }
    // A zero, signed or not, is uDigits 0: the thresholds hold for it as for any other digits.
    if (!(pb->uKnown & (1u << d.iDecimals))) FindDecimalThresholds(pb, d.iDecimals);
    *phkk = d.uDigits >= pb->uGt[d.iDecimals] ? 1 : d.uDigits >= pb->uGe[d.iDecimals] ? 0 : -1;
    return true;
}

}  // namespace kxq

#endif  // KX_DECIMAL_BOUND_H
