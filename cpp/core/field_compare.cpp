// Field comparison: the text form and the numeric form of a stored field against a bound value.
#include "core/field_compare.h"

#include "core/number_text.h"

namespace kxq {
namespace {

long Sign(long lValue) { return (lValue > 0) - (lValue < 0); }

// strcmp of two texts given by their lengths, neither holding a zero byte within its length.
long CompareTexts(const unsigned char* pS, long lS, const char* pP, long lP) {
    long lCommon = lS < lP ? lS : lP;
    int iDiff = memcmp(pS, pP, (size_t)lCommon);
    if (iDiff != 0) return iDiff;
    return Sign(lS - lP);
}

// Length of the stored text: the first lLen bytes, ending early at a zero byte.
long TextLength(const unsigned char* pField, long lLen) {
    const void* pZero = memchr(pField, 0, (size_t)lLen);
    return pZero ? (long)((const unsigned char*)pZero - pField) : lLen;
}

void CopyStored(char* pStored, const unsigned char* pField, long lLen) {
    if (lLen > KX_STORED_TEXT_SIZE - 1) lLen = KX_STORED_TEXT_SIZE - 1;
    memcpy(pStored, pField, (size_t)lLen);
    pStored[lLen] = '\0';
}

}  // namespace

long CompareFieldText(QueryCall& q, int j, const unsigned char* pField, char* pStored) {
    long lS = StoredLength(pField, q.Leftlen[j]);
    char* pP = q.Right[j];
    long lP = (long)strlen(pP);

    if (lP == lS) {
        if (pStored) CopyStored(pStored, pField, TextLength(pField, lS));
        return memcmp(pField, pP, (size_t)lS);
    }
    if (lP > lS) {
        // Trailing blanks of the bound value do not count against a shorter stored value; the
        // shortened value stays in Right[j] for every later comparison of this query.
        while (lP > lS && pP[lP - 1] == ' ') lP--;
        pP[lP] = '\0';
        if (pStored) CopyStored(pStored, pField, TextLength(pField, lS));
        // A zero byte inside the first lS stored bytes differs from the bound value's byte there
        // and compares lower, exactly as strcmp on the stored text would.
        return CompareTexts(pField, lS, pP, lP);
    }
    // Bound value shorter: the stored text may lose trailing blanks, down to lP bytes.
    long lDiff = memcmp(pField, pP, (size_t)lP);
    if (pStored) {
        long lText = TextLength(pField, lS);
        while (lText > lP && pField[lText - 1] == ' ') lText--;
        CopyStored(pStored, pField, lText);
    }
    if (lDiff != 0) return lDiff;
    // The first lP bytes are equal (and hold no zero byte); equal when the rest of the stored text
    // up to its end or its zero byte is blanks, else the stored text is the longer one.
    long k = lP;
    while (k < lS && pField[k] == ' ') k++;
    return (k == lS || pField[k] == '\0') ? 0 : 1;
}

long CompareFieldNumeric(const QueryCall& q, int j, const unsigned char* pField) {
    long lS = StoredLength(pField, q.Leftlen[j]);
    long double ldStored = 0;
    (void)to_long_double_n((const char*)pField, lS, &ldStored);
    long double ldBound = q.Right_Num[j];
    if (ldStored > ldBound) return 1;
    if (ldStored < ldBound) return -1;
    return 0;  // equal, or unordered (a NaN on either side)
}

}  // namespace kxq
