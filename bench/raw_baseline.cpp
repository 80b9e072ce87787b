// Binary search and scans straight over the published segment, writing the library's result text.
#include "raw_baseline.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "KX_SHMCOM.h"
#include "result_text.h"

namespace kxb {
namespace {

// Each function writes the table header into the caller's buffer, appends a row for each match and
// ends with a terminator, so a query with no match yields the header alone. The point query goes
// through the sorted index rows and follows their position fields to the records, while the scans
// step through fixed-length records and test one field in place. The published bytes are only
// read, and the sole output is the caller's buffer. The price offset is the sum of the widths
// before it, 12 + 4 + 20 = 36.
const long c_PriceOfs = 12 + 4 + 20;
const long c_CatOfs = 12;

// The 12 decimal characters of a record position field (digits only, as the writer stores them).
inline long RecordPos(const unsigned char* p) {
    long l = 0;
    for (int i = 0; i < KX_RECPOS_LEN; i++) l = l * 10 + (p[i] - '0');
    return l;
}

// Length of a stored value: trailing fill bytes dropped.
inline long ValueLen(const unsigned char* p, long lWidth) {
    while (lWidth > 0 && p[lWidth - 1] == KX_FILL_BYTE) lWidth--;
    return lWidth;
}

// "digits[.d[d]]" in cents; false for any other form.
inline bool ParseCents(const unsigned char* p, long lLen, long* plCents) {
    long lWhole = 0, i = 0;
    for (; i < lLen && p[i] >= '0' && p[i] <= '9'; i++) lWhole = lWhole * 10 + (p[i] - '0');
    if (i == 0) return false;
    long lFrac = 0, lDigits = 0;
    if (i < lLen && p[i] == '.') {
        for (i++; i < lLen && lDigits < 2 && p[i] >= '0' && p[i] <= '9'; i++, lDigits++)
            lFrac = lFrac * 10 + (p[i] - '0');
    }
    // Leftover bytes reject the value: "12.345" stops at the third decimal and returns false.
    if (i != lLen) return false;
    // Scales a short fraction up to cents: "12.5" has lFrac 5 after one digit, becomes 50, and
    // gives 1250.
    for (; lDigits < 2; lDigits++) lFrac *= 10;
    *plCents = lWhole * 100 + lFrac;
    return true;
}

}  // namespace

long RawPointQuery(const Published& d, const char* cKey, char* out) {
    const unsigned char* pIndex = d.pData + d.lItemIndexPos;
    // Index rows by number; both searches compare the 12 key bytes with memcmp.
    struct Rows {
        const unsigned char* p;
        const unsigned char* operator[](long r) const { return p + r * c_IndexRowLen; }
    } rows{pIndex};
    // The match lies within lo to lo + n. With 5 rows, half is 2; if row 2 is below the key, lo
    // becomes 3 and n becomes 2. This needs index rows sorted in memcmp order.
    long lo = 0, n = d.lRecords;
    while (n > 0) {  // first row whose key is not less than cKey
        long half = n / 2;
        if (memcmp(rows[lo + half], cKey, c_KeyLen) < 0) {
            lo += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    // Rows before lo are below the key, so the second search starts there. Equal keys end up in
    // [lo, hi), which is empty when the key is absent.
    long hi = lo;
    n = d.lRecords - lo;
    while (n > 0) {  // first row whose key is greater than cKey
        long half = n / 2;
        if (memcmp(cKey, rows[hi + half], c_KeyLen) >= 0) {
            hi += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    char* p = PutHeader(d, out);
    const unsigned char* pArea = d.pData + d.lItemDataPos;
    // The position field follows the key in the index row and counts bytes from pArea.
    for (long r = lo; r < hi; r++) p = PutRow(p, pArea + RecordPos(rows[r] + c_KeyLen));
    return Finish(out, p);
}

long RawScanCategory(const Published& d, const char* cPaddedCat, char* out) {
    const unsigned char* pArea = d.pData + d.lItemDataPos;
    const unsigned char* pEnd = pArea + d.lRecords * c_RecordLen;
    uint32_t uCat;
    // Both sides are loaded by memcpy, so neither needs alignment, and equality holds whatever the
    // byte order.
    memcpy(&uCat, cPaddedCat, sizeof uCat);
    char* p = PutHeader(d, out);
    for (const unsigned char* r = pArea; r < pEnd; r += c_RecordLen) {
        uint32_t uField;
        memcpy(&uField, r + c_CatOfs, sizeof uField);
        if (uField == uCat) p = PutRow(p, r);
    }
    return Finish(out, p);
}

long RawScanPriceStrtold(const Published& d, long double ldLo, long double ldHi, char* out) {
    const unsigned char* pArea = d.pData + d.lItemDataPos;
    const unsigned char* pEnd = pArea + d.lRecords * c_RecordLen;
    char* p = PutHeader(d, out);
    for (const unsigned char* r = pArea; r < pEnd; r += c_RecordLen) {
        // The field has no terminator and strtold needs one; at most 12 bytes plus the zero fit
        // here.
        char sz[16];
        long l = ValueLen(r + c_PriceOfs, 12);
        memcpy(sz, r + c_PriceOfs, (size_t)l);
        sz[l] = 0;
        long double v = strtold(sz, nullptr);
        if (v >= ldLo && v <= ldHi) p = PutRow(p, r);
    }
    return Finish(out, p);
}

long RawScanPriceFixed(const Published& d, long lLoCents, long lHiCents, char* out) {
    const unsigned char* pArea = d.pData + d.lItemDataPos;
    const unsigned char* pEnd = pArea + d.lRecords * c_RecordLen;
    char* p = PutHeader(d, out);
    for (const unsigned char* r = pArea; r < pEnd; r += c_RecordLen) {
        long lCents;
        // The parse comes first because lCents is set only when it succeeds; a price that does not
        // parse is left out.
        if (ParseCents(r + c_PriceOfs, ValueLen(r + c_PriceOfs, 12), &lCents) && lCents >= lLoCents &&
            lCents <= lHiCents)
            p = PutRow(p, r);
    }
    return Finish(out, p);
}

long RawAllRows(const Published& d, char* out) {
    const unsigned char* pArea = d.pData + d.lSmallDataPos;
    // Caps the row count at c_SmallItemRecords, or at d.lRecords if that is lower.
    long lRecords = std::min(d.lRecords, c_SmallItemRecords);
    char* p = PutHeader(d, out);
    for (long n = 0; n < lRecords; n++) p = PutRow(p, pArea + n * c_RecordLen);
    return Finish(out, p);
}

}  // namespace kxb
