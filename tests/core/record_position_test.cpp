// The decimal texts of pattern rows and index rows: the value atol gives, for the loader's plain
// digits (read without the call, up to 18 of them) and for every other text (blanks, signs, trailing
// bytes, more digits than a long holds). The record position is read from its 12 bytes alone.
#include "core/record_position.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <memory>
#include <string>

namespace {

TEST(DecimalText, ReadsAsAtolReads) {
    struct Case {
        const char* text;
        long value;
    } cases[] = {
        {"000000000042", 42},
        {"42", 42},
        {"0", 0},
        {"", 0},
        {"abc", 0},
        {"12ab", 12},
        {"  42", 42},
        {"+42", 42},
        {"-42", -42},
        {"4 2", 4},
        {"999999999999999999", 999999999999999999L},  // 18 digits: the short path
        {"9223372036854775807", LONG_MAX},            // 19 digits: strtol
        {"9223372036854775808", LONG_MAX},            // past the range: saturates
        {"123456789012345678901234567890", LONG_MAX},
        {"-9223372036854775809", LONG_MIN},
        {"0000000000000000000000000000012", 12},  // leading zeros past 18 digits
    };
    for (const Case& c : cases) EXPECT_EQ(kxq::DecimalText(c.text), c.value) << "[" << c.text << "]";
}

TEST(RecordPosition, ReadsTheTwelveBytesAndNothingAfterThem) {
    struct Case {
        const char* field;  // exactly KX_RECPOS_LEN bytes
        long value;
    } cases[] = {
        {"000000000120", 120}, {"999999999999", 999999999999L},
        {"   000000012", 12},  {"00000000012X", 12},
        {"-00000000005", -5},  {"ABCDEFGHIJKL", 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(strlen(c.field), (size_t)KX_RECPOS_LEN);
        // The field in a block of its own size, and again followed by digits that are not part of it.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[KX_RECPOS_LEN]);
        memcpy(exact.get(), c.field, KX_RECPOS_LEN);
        EXPECT_EQ(kxq::RecordPosition(exact.get()), c.value) << c.field;
        std::string followed = std::string(c.field) + "777";
        EXPECT_EQ(kxq::RecordPosition((const unsigned char*)followed.data()), c.value) << c.field;
    }
}

}  // namespace
