// The raw baseline: the least work that gives the same result text from the same published bytes.
//
// Point lookups run lower_bound and upper_bound with memcmp over the item table's index rows and
// copy each record out as a row line; scans walk the data area once. There is no parameter block,
// no log, no slot and no lock: these figures are the limit the library is measured against.
//
// Thread safety: functions of their arguments over read-only published bytes.
#ifndef KX_BENCH_RAW_BASELINE_H
#define KX_BENCH_RAW_BASELINE_H

#include <string>

#include "bench_data.h"

namespace kxb {

// Writes the header line and the row line of every record whose key is the 12 bytes at cKey into
// out (which must have room); returns the text length.
long RawPointQuery(const Published& d, const char* cKey, char* out);

// Full scan of the item table for records whose CAT field equals the padded 4-byte value.
long RawScanCategory(const Published& d, const char* cPaddedCat, char* out);

// Full scan for lo <= PRICE <= hi: each field read with strtold (what the library must match), or
// with an exact fixed-point parse of "digits[.dd]" against bounds in cents.
long RawScanPriceStrtold(const Published& d, long double ldLo, long double ldHi, char* out);
long RawScanPriceFixed(const Published& d, long lLoCents, long lHiCents, char* out);

// The result text of every record of the 100k table.
long RawAllRows(const Published& d, char* out);

}  // namespace kxb

#endif  // KX_BENCH_RAW_BASELINE_H
