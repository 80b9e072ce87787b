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

// As TextEquals, for a text b whose length lB is already known (strnlen of it, taken once by a
// caller that compares it with many stored fields): a field of another length fails at its first
// byte or at byte lB, before any call.
inline bool TextEqualsLen(const char* a, size_t lMaxA, const char* b, size_t lB) {
    if (lB > lMaxA) return false;
    if (lB > 0 && a[0] != b[0]) return false;
    if (lB < lMaxA && a[lB] != 0) return false;
    return memcmp(a, b, lB) == 0;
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
