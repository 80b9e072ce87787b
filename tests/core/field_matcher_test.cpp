// The one-word table-id compare must give exactly what the plain bounded compare gives, for host
// texts of every length around the word size and stored fields that differ at every position,
// lack their terminator, or hold bytes after it.
#include <gtest/gtest.h>
#include <string.h>

#include "core/bounded_text.h"

namespace {

TEST(FieldMatcher, AgreesWithTextEqualsForEveryLengthAndDifference) {
    const size_t c_Field = 12;  // a narrow field, so that texts as long as the field and longer occur
    unsigned long long x = 0x2545F4914F6CDD1Dull;
    auto next = [&x] {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        return (char)('A' + (x >> 30) % 3);  // few letters: many near-equal texts
    };
    long matched = 0, compared = 0;
    for (size_t lB = 0; lB <= c_Field + 2; lB++) {
        for (int rep = 0; rep < 3000; rep++) {
            char b[32] = {0};
            for (size_t i = 0; i < lB; i++) b[i] = next();
            char a[c_Field + 8];
            memset(a, 0, sizeof a);
            // The field: the host text, or a text of a length near it, then a terminator (when it
            // fits) and bytes after it that a compare must not look at.
            const size_t lengths[4] = {lB, lB + 1, lB > 0 ? lB - 1 : 0, (size_t)(x >> 40) % (c_Field + 1)};
            size_t lA = lengths[rep % 4];
            if (lA > c_Field) lA = c_Field;
            for (size_t i = 0; i < lA; i++) a[i] = i < lB && rep % 7 ? b[i] : next();
            if (rep % 11 == 0 && lA > 0) a[(size_t)rep % lA] ^= 1;
            for (size_t i = lA + 1; i < c_Field; i++) a[i] = next();
            const bool want = kxq::TextEquals(a, c_Field, b, sizeof b);
            ASSERT_EQ(kxq::FieldMatcher(b, strlen(b), c_Field).Matches(a), want)
                << "host [" << b << "] field [" << std::string(a, strnlen(a, c_Field)) << "]";
            matched += want;
            compared++;
        }
    }
    // The generator must produce both outcomes often, or the agreement above says little.
    EXPECT_GT(matched, compared / 20);
    EXPECT_GT(compared - matched, compared / 2);
}

}  // namespace
