// Escapes what a terminal would not show; keeps printable ASCII and well-formed UTF-8.
#include "shown_text.h"

#include <stdio.h>

namespace kxshm {

// No overlong forms, no surrogates, nothing above U+10FFFF.
size_t ShownUtf8Length(const unsigned char* p, size_t n) {
    unsigned char b = p[0];
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (n < len || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < len; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    // C1 control characters (U+0080..U+009F) do not show either.
    if (b == 0xC2 && p[1] <= 0x9F) return 0;
    return len;
}

std::string ShownText(const char* text, size_t n) {
    const unsigned char* p = (const unsigned char*)text;
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        if (p[i] >= 0x20 && p[i] < 0x7F) {
            out += (char)p[i++];
            continue;
        }
        size_t len = p[i] >= 0x80 ? ShownUtf8Length(p + i, n - i) : 0;
        if (len) {
            out.append(text + i, len);
            i += len;
            continue;
        }
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", p[i++]);
        out += hex;
    }
    return out;
}

}  // namespace kxshm
