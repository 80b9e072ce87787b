// Thresholds of a bound value for plain decimal fields of each number of decimals.
#include "query/decimal_bound.h"

namespace kxq {
namespace {

const uint64_t c_DigitsEnd = 10000000000000000000ull;  // 10^19: no plain decimal has this many

// The least digits in [0, 10^19] whose value with k decimals passes the test against the bound
// (10^19 when none does); the value rises with the digits, so bisection finds it.
template <class Passes>
uint64_t LeastPassing(int k, Passes passes) {
    uint64_t lo = 0, hi = c_DigitsEnd;
    while (lo < hi) {
        uint64_t mid = lo + (hi - lo) / 2;
        if (passes(PlainDecimalValue(PlainDecimal{false, mid, k}))) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return lo;
}

}  // namespace

void InitDecimalBound(DecimalBound* pb, long double ldBound, bool bExactDecimal) {
    pb->ldBound = ldBound;
    pb->bUsable = bExactDecimal && ldBound == ldBound;  // a NaN bound compares unordered: 0
    pb->uKnown = 0;
}

void FindDecimalThresholds(DecimalBound* pb, int k) {
    const long double ldBound = pb->ldBound;
    pb->uGe[k] = LeastPassing(k, [ldBound](long double v) { return v >= ldBound; });
    pb->uGt[k] = LeastPassing(k, [ldBound](long double v) { return v > ldBound; });
    pb->uKnown |= 1u << k;
}

}  // namespace kxq
