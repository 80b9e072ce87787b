// Comparisons of texts whose terminator may be missing: a host row of 256 bytes or a fixed-width
// stored field is read as at most its width, so no compare runs past the bytes it was given.
#ifndef KX_BOUNDED_TEXT_H
#define KX_BOUNDED_TEXT_H

#include <string.h>

namespace kxq {

// True when the text in a (at most lMaxA bytes) equals the text in b (at most lMaxB bytes).
inline bool TextEquals(const char* a, size_t lMaxA, const char* b, size_t lMaxB) {
    size_t la = strnlen(a, lMaxA);
    size_t lb = strnlen(b, lMaxB);
    return la == lb && memcmp(a, b, la) == 0;
}

// Copies the text at src (at most lMaxSrc bytes) into dst of lDstSize bytes, cut to fit, terminated.
inline void CopyText(char* dst, size_t lDstSize, const char* src, size_t lMaxSrc) {
    size_t l = strnlen(src, lMaxSrc);
    if (l >= lDstSize) l = lDstSize - 1;
    memcpy(dst, src, l);
    dst[l] = 0;
}

}  // namespace kxq

#endif  // KX_BOUNDED_TEXT_H
