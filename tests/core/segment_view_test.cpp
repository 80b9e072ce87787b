// The segment view at its edges: every range at, just inside and just past the end of a segment,
// negative offsets and lengths, and sums that would overflow. The segment is a heap block of exactly
// its size, so a read past it fails the sanitizer build as well as the expectations.
#include "core/segment_view.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>

#include <vector>

namespace {

const long c_Size = 16;

struct Segment {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(c_Size, 'x');
    kxq::SegmentView v{bytes.data(), bytes.size()};
};

TEST(SegmentView, RangesInsideAndOutside) {
    struct Case {
        long ofs, len;
        bool inside;
    } cases[] = {
        {0, 0, true},
        {0, c_Size, true},
        {0, c_Size + 1, false},
        {c_Size, 0, true},  // the empty range at the end
        {c_Size, 1, false},
        {c_Size + 1, 0, false},
        {c_Size - 1, 1, true},
        {c_Size - 1, 2, false},
        {-1, 0, false},
        {-1, 2, false},  // a sum of 1 would lie inside
        {0, -1, false},
        {LONG_MIN, 0, false},
        {0, LONG_MIN, false},
        {LONG_MAX, 0, false},
        {LONG_MAX, 1, false},  // the sum wraps
        {1, LONG_MAX, false},  // the sum wraps
        {8, LONG_MAX, false},  // the sum wraps
        {LONG_MAX, LONG_MAX, false},
    };
    Segment s;
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.ofs) + " length " + std::to_string(c.len));
        EXPECT_EQ(s.v.Contains(c.ofs, c.len), c.inside);
        EXPECT_EQ(s.v.At(c.ofs, c.len), c.inside ? s.bytes.data() + c.ofs : nullptr);
    }
}

TEST(SegmentView, ReadsAValueOnlyWhenAllOfItIsInside) {
    Segment s;
    for (int i = 0; i < c_Size; i++) s.bytes[i] = (unsigned char)i;
    struct Case {
        long ofs;
        bool inside;
    } cases[] = {{0, true}, {c_Size - 8, true}, {c_Size - 7, false}, {c_Size, false}, {-1, false}, {LONG_MAX, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.ofs));
        uint64_t u = 0xAAAAAAAAAAAAAAAAull;
        ASSERT_EQ(s.v.Read(c.ofs, &u), c.inside);
        if (!c.inside) {
            EXPECT_EQ(u, 0xAAAAAAAAAAAAAAAAull);  // untouched
            continue;
        }
        uint64_t want;
        memcpy(&want, s.bytes.data() + c.ofs, 8);
        EXPECT_EQ(u, want);
    }
}

TEST(SegmentView, TextLengthEndsInsideTheSegmentAndWithinItsLimit) {
    struct Case {
        const char* what;
        long zeroAt;  // where the terminator is written; -1 for none
        long ofs, maxLen, len;
    } cases[] = {
        {"text of 3", 5, 2, 10, 3},
        {"empty text", 5, 5, 10, 0},
        {"exactly the limit", 5, 2, 3, 3},
        {"one past the limit", 5, 2, 2, -1},
        {"limit 0, empty text", 5, 5, 0, 0},
        {"terminator in the last byte", c_Size - 1, 0, 100, c_Size - 1},
        {"text from the last byte", c_Size - 1, c_Size - 1, 100, 0},
        {"no terminator before the end", -1, 3, 100, -1},
        {"no terminator, huge limit", -1, 0, LONG_MAX, -1},
        {"offset at the end", -1, c_Size, 100, -1},
        {"offset past the end", -1, c_Size + 1, 100, -1},
        {"negative offset", 5, -1, 100, -1},
        {"negative limit", 5, 5, -1, -1},
        {"most negative limit", 5, 2, LONG_MIN, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Segment s;
        if (c.zeroAt >= 0) s.bytes[c.zeroAt] = 0;
        EXPECT_EQ(s.v.TextLen(c.ofs, c.maxLen), c.len);
    }
}

TEST(SegmentView, AnEmptyViewHoldsOnlyTheEmptyRangeAtZero) {
    kxq::SegmentView v;
    EXPECT_TRUE(v.Contains(0, 0));
    EXPECT_FALSE(v.Contains(0, 1));
    EXPECT_FALSE(v.Contains(1, 0));
    long l = 0;
    EXPECT_FALSE(v.Read(0, &l));
    EXPECT_EQ(v.TextLen(0, 100), -1);
}

}  // namespace
