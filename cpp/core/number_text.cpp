// Text-to-number conversion of condition values and numeric fields.
#include "core/number_text.h"

#include <langinfo.h>
#include <stdlib.h>
#include <string.h>

namespace kxq {

bool ExactDecimalUsable() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned short uCw;
    __asm__("fnstcw %0" : "=m"(uCw));
    if ((uCw & 0x300) != 0x300) return false;  // precision control lowered below 64 bits
    const char* cRadix = nl_langinfo(RADIXCHAR);
    return cRadix[0] == '.' && cRadix[1] == '\0';
#else
    return false;
#endif
}

}  // namespace kxq

int to_long_double(const char* in_str, long double* out_ld) {
    if (kxq::ExactDecimalUsable() && kxq::ExactDecimal(in_str, SIZE_MAX, out_ld)) return 0;
    char* pEnd = nullptr;
    *out_ld = strtold(in_str, &pEnd);
    return *pEnd == 0 ? 0 : -1;
}

int to_long_double_n(const char* p, long lLen, long double* out_ld) {
    if (kxq::ExactDecimalUsable() && kxq::ExactDecimal(p, lLen < 0 ? 0 : (size_t)lLen, out_ld)) return 0;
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
