// The inline byte comparison used by scans and index probes must order exactly as memcmp does.
#include <gtest/gtest.h>
#include <string.h>

#include "core/field_compare.h"

namespace {

int Sign(long v) { return (v > 0) - (v < 0); }

TEST(CompareBytes, SignOfMemcmpForEveryLengthAndDifferencePosition) {
    unsigned long long x = 0x9E3779B97F4A7C15ull;
    auto next = [&x] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return (unsigned char)(x >> 24);
    };
    for (size_t n = 0; n <= 24; n++) {
        for (int rep = 0; rep < 400; rep++) {
            unsigned char a[32];
            char b[32];
            for (size_t i = 0; i < n; i++) a[i] = next();
            memcpy(b, a, n);
            // Equal, or different first at position d, by a byte above or below (0x00 and 0xFF included).
            if (n > 0 && rep % 4 != 0) {
                size_t d = next() % n;
                b[d] = (char)(rep % 3 == 0 ? 0xFF : rep % 3 == 1 ? 0x00 : next());
                for (size_t i = d + 1; i < n; i++) b[i] = (char)next();
            }
            ASSERT_EQ(Sign(kxq::CompareBytes(a, b, n)), Sign(memcmp(a, b, n))) << "n=" << n << " rep=" << rep;
        }
    }
}

}  // namespace
