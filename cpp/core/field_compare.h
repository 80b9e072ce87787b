// Field comparison: a stored field against a term's bound value, in the text form and the numeric
// form the query module and the segment checker share.
//
// A record is its columns back to back, each value left-aligned and padded with the fill byte 0x1F;
// trailing fill bytes are never part of a value. Both comparison forms give the stored value as the
// left operand: negative when it is less than the term's bound value, 0 equal, positive greater.
//
// The text form ignores trailing blanks where the two sides differ in length, and may shorten
// Right[j] in place (trailing blanks only, never below the stored length); the shortening lasts for
// the rest of the query and is the only state one record leaves for the next. The numeric form
// compares strtold values (unordered compares equal).
//
// Thread safety: works on the given QueryCall only and only reads the field.
#ifndef KX_FIELD_COMPARE_H
#define KX_FIELD_COMPARE_H

#include <stdint.h>
#include <string.h>

#include "query/query_call.h"

namespace kxq {

// Size of the buffer CompareFieldText fills with the stored text for the index trace.
enum { KX_STORED_TEXT_SIZE = KX_TERM_TEXT_SIZE };

// Stored length of a field: its width less trailing fill bytes (0 for a field of fill bytes only).
// Inline: every probe of the index search and every compared field of a scan starts with it.
inline long StoredLength(const unsigned char* pField, long lWidth) {
    while (lWidth > 0 && pField[lWidth - 1] == KX_FILL_BYTE) lWidth--;
    return lWidth;
}

inline uint64_t BigEndian(uint64_t u) { return __builtin_bswap64(u); }
inline uint32_t BigEndian(uint32_t u) { return __builtin_bswap32(u); }

// The sign of memcmp(a, b, n) for sizeof(Word) <= n <= 2 * sizeof(Word): the first words decide
// unless equal, then the last ones (their windows overlap), each read as a big-endian number.
template <class Word>
inline long CompareTwoWords(const unsigned char* a, const char* b, size_t n) {
    Word x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    if (x == y) {
        memcpy(&x, a + n - sizeof x, sizeof x);
        memcpy(&y, b + n - sizeof y, sizeof y);
    }
    x = BigEndian(x);
    y = BigEndian(y);
    return (x > y) - (x < y);
}

// The sign of memcmp(a, b, n) (unsigned bytes, first difference decides). Up to 16 bytes are
// compared here as two big-endian words whose windows overlap, without a call: a scan compares
// one field per record, the index search one key per probe.
inline long CompareBytes(const unsigned char* a, const char* b, size_t n) {
    if (n > 16) return memcmp(a, b, n);
    if (n >= 8) return CompareTwoWords<uint64_t>(a, b, n);
    if (n >= 4) return CompareTwoWords<uint32_t>(a, b, n);
    if (n == 0) return 0;
    // One to three bytes as one number: the branches depend on n alone, not on the bytes.
    uint32_t x = a[0], y = (unsigned char)b[0];
    if (n >= 2) {
        x = x << 8 | a[1];
        y = y << 8 | (unsigned char)b[1];
    }
    if (n == 3) {
        x = x << 8 | a[2];
        y = y << 8 | (unsigned char)b[2];
    }
    return (x > y) - (x < y);
}

// Text form for term j against the field at pField (q.Leftlen[j] bytes):
//   Right longer than the stored value: Right loses trailing blanks down to the stored length
//     (written back), then strcmp(stored text, Right), the stored text ending early at a zero byte;
//   Right shorter: the stored text loses trailing blanks down to Right's length, then strcmp;
//   equal lengths: memcmp of the raw bytes.
// When pStored is not null it receives the stored text as compared, cut to KX_STORED_TEXT_SIZE - 1
// bytes and terminated (for the index trace; no copy is made otherwise).
long CompareFieldText(QueryCall& q, int j, const unsigned char* pField, char* pStored);

// Numeric form for term j: the stored text (trailing fill bytes dropped) read by to_long_double_n,
// its status ignored (no number reads as 0), against Right_Num[j]: -1, 0 or +1; unordered gives 0.
long CompareFieldNumeric(const QueryCall& q, int j, const unsigned char* pField);

// The text form for term j with its one fast path: a stored value (the field of lWidth ==
// q.Leftlen[j] bytes less its fill) as long as the bound value (*plRightLen, strlen(q.Right[j]) as
// last seen) is compared by its bytes, as the text form compares equal lengths; every other case goes
// through CompareFieldText, which may shorten the bound value, so *plRightLen is taken again after
// it. Inline: the scan compares one field per record, the index search one key per probe.
inline long CompareTextTerm(QueryCall& q, int j, const unsigned char* pField, long lWidth, long* plRightLen) {
    long lS = StoredLength(pField, lWidth);
    if (lS == *plRightLen) return CompareBytes(pField, q.Right[j], (size_t)lS);
    long hkk = CompareFieldText(q, j, pField, nullptr);
    *plRightLen = (long)strlen(q.Right[j]);
    return hkk;
}

}  // namespace kxq

#endif  // KX_FIELD_COMPARE_H
