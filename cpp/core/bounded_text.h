// Comparisons of texts whose terminator may be missing: a host row of 256 bytes or a fixed-width
// stored field is read as at most its width, so no compare runs past the bytes it was given.
#ifndef KX_BOUNDED_TEXT_H
#define KX_BOUNDED_TEXT_H

#include <stdint.h>
#include <string.h>

namespace kxq {

// True when the text in a (at most lMaxA bytes) equals the text in b (at most lMaxB bytes).
inline bool TextEquals(const char* a, size_t lMaxA, const char* b, size_t lMaxB) {
    size_t la = strnlen(a, lMaxA);
    size_t lb = strnlen(b, lMaxB);
    return la == lb && memcmp(a, b, la) == 0;
}

// One host text (b, lB bytes: its length taken once) compared with many stored fields of lMaxA >= 8
// bytes, with the outcome of TextEquals: the field's first eight bytes, masked to the text and its
// terminator when the text is shorter, are compared as one word, which settles nearly every field
// that differs without a call.
class FieldMatcher {
public:
    FieldMatcher(const char* b, size_t lB, size_t lMaxA) : m_b(b), m_lB(lB), m_lMaxA(lMaxA) {
        char key[8] = {0};
        memcpy(key, b, lB < 8 ? lB : 8);  // with the terminator as byte lB when lB < 8
        memcpy(&m_key, key, 8);
        m_mask = lB < 8 ? ~(uint64_t)0 >> (8 * (7 - lB)) : ~(uint64_t)0;
    }
    bool Matches(const char* a) const {
        uint64_t w;
        memcpy(&w, a, 8);
        if ((w & m_mask) != m_key || m_lB > m_lMaxA) return false;
        if (m_lB < 8) return true;
        if (m_lB < m_lMaxA && a[m_lB] != 0) return false;
        return memcmp(a + 8, m_b + 8, m_lB - 8) == 0;
    }

private:
    const char* m_b;
    size_t m_lB, m_lMaxA;
    uint64_t m_key, m_mask;
};

// Copies the text at src (at most lMaxSrc bytes) into dst of lDstSize bytes, cut to fit, terminated.
inline void CopyText(char* dst, size_t lDstSize, const char* src, size_t lMaxSrc) {
    size_t l = strnlen(src, lMaxSrc);
    if (l >= lDstSize) l = lDstSize - 1;
    memcpy(dst, src, l);
    dst[l] = 0;
}

}  // namespace kxq

#endif  // KX_BOUNDED_TEXT_H
