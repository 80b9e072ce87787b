// Text-to-number conversion of condition values and numeric fields, and the exported digit test.
#include "query/number_text.h"

#include <langinfo.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "KX_SHM0011.h"

namespace {

// 10^0 .. 10^27: 5^27 < 2^64, so each is exact in the 64-bit significand of long double.
const long double c_Pow10[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                               1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                               1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};
const int c_MaxDecimals = 27;
const int c_MaxDigits = 19;  // below 10^19 < 2^64: the digits form an exact integer

// The division below rounds like strtold only in the x87 unit's full 64-bit precision, which is
// the process default; a host that lowered it gets strtold for every text.
bool FullPrecision() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned short uCw;
    __asm__("fnstcw %0" : "=m"(uCw));
    return (uCw & 0x300) == 0x300;
#else
    return false;
#endif
}

// The exact value of a plain decimal text: an optional sign, digits with at most one ".", at least
// one digit, ending after lLen bytes or at a zero byte. With at most 19 significant digits and 27
// decimals both the digits and the power of ten are exact, so the one division rounds once, in
// the current rounding mode, to the value strtold gives. False for every other text (white space,
// exponents, hexadecimal, infinity, more digits), and whenever the locale's decimal point is not
// ".", so that strtold decides those.
bool ExactDecimal(const char* p, size_t lLen, long double* out_ld) {
    size_t i = 0;
    bool bNegative = false;
    if (i < lLen && (p[i] == '+' || p[i] == '-')) bNegative = p[i++] == '-';
    uint64_t uDigits = 0;
    int iSignificant = 0, iDecimals = 0, iSeen = 0;
    bool bPoint = false;
    for (; i < lLen && p[i] != '\0'; i++) {
        char c = p[i];
        if (c == '.' && !bPoint) {
            bPoint = true;
            continue;
        }
        if (c < '0' || c > '9') return false;
        iSeen++;
        if (bPoint) iDecimals++;
        if (uDigits == 0 && c == '0') continue;  // a leading zero adds nothing
        if (++iSignificant > c_MaxDigits) return false;
        uDigits = uDigits * 10 + (uint64_t)(c - '0');
    }
    if (iSeen == 0 || iDecimals > c_MaxDecimals) return false;
    if (bPoint) {
        const char* cRadix = nl_langinfo(RADIXCHAR);
        if (cRadix[0] != '.' || cRadix[1] != '\0') return false;
    }
    if (!FullPrecision()) return false;
    long double ld = (long double)uDigits;
    if (iDecimals > 0) ld /= c_Pow10[iDecimals];
    *out_ld = bNegative ? -ld : ld;
    return true;
}

}  // namespace

int to_long_double(const char* in_str, long double* out_ld) {
    if (ExactDecimal(in_str, SIZE_MAX, out_ld)) return 0;
    char* pEnd = nullptr;
    *out_ld = strtold(in_str, &pEnd);
    return *pEnd == 0 ? 0 : -1;
}

int to_long_double_n(const char* p, long lLen, long double* out_ld) {
    if (ExactDecimal(p, lLen < 0 ? 0 : (size_t)lLen, out_ld)) return 0;
    // A stored field is not terminated: convert a terminated copy. Fields of up to 1 KiB are copied
    // to the stack; longer ones to the heap, or, should that fail, their first 1,023 bytes.
    char szLocal[1024];
    size_t l = strnlen(p, lLen < 0 ? 0 : (size_t)lLen);
    char* pCopy = szLocal;
    if (l >= sizeof szLocal) {
        pCopy = (char*)malloc(l + 1);
        if (!pCopy) {
            pCopy = szLocal;
            l = sizeof szLocal - 1;
        }
    }
    memcpy(pCopy, p, l);
    pCopy[l] = 0;
    int rc = to_long_double(pCopy, out_ld);
    if (pCopy != szLocal) free(pCopy);
    return rc;
}

int isNumber(const char* str) {
    size_t l = strlen(str);
    size_t i = 0;
    if (l >= 2 && (str[0] == '+' || str[0] == '-')) i = 1;
    for (; i < l; i++) {
        if (str[i] < '0' || str[i] > '9') return 0;
    }
    return 1;
}
