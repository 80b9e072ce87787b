// KX_SHM0011_getDataN: for every kind of result that holds a slot, the peek tells the text's
// length, a buffer one byte short gets nothing and keeps the slot, and a buffer of exactly that
// length plus one (heap, so the sanitizer catches one byte too many) receives the whole text,
// whatever its first byte. Results that hold no slot give -1 and touch nothing. getData writes the
// text and its terminator and nothing after them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KX_SHM0011.h"
#include "fault/result_growth.h"
#include "query/result_slots.h"
#include "support/segment_fixture.h"

namespace {

using kxt::Padded;
using kxt::TestWorld;

const std::string c_Header = "CODE\tNAME\n";
std::string Row(const std::string& code, const std::string& name) {
    return Padded(code, 4) + "\t" + Padded(name, 6) + "\n";
}

kxw::Table SmallTable() {
    kxw::Table t;
    t.tblId = "BF";
    t.columns = {{"CODE", 4}, {"NAME", 6}};
    t.rows = {{"A01", "PEN"}, {"A02", "INK"}};
    t.patterns = {kxw::MakePattern("BY_CODE", "CODE = ?", {"code"}), kxw::MakePattern("NUM", "CODE@ >= ?", {"n"}),
                  kxw::MakePattern("XOR", "CODE = ? xor NAME = PEN", {"code"})};
    return t;
}

// One 1,000-byte column: enough rows pass half of the first buffer, so its growth is asked for.
const int c_BigRows = 1600;
kxw::Table BigTable() {
    kxw::Table t;
    t.tblId = "BIG";
    t.columns = {{"V", 1000}};
    for (int i = 0; i < c_BigRows; ++i) t.rows.push_back({std::string(1000, (char)('a' + i % 26))});
    return t;
}
// The text after the first k rows of BigTable.
std::string BigText(int k) {
    std::string s = "V\n";
    for (int i = 0; i < k; ++i) s += std::string(1000, (char)('a' + i % 26)) + "\n";
    return s;
}
// The text the growth failure leaves: the rows up to the first that passes half of the buffer.
std::string BigTextAtGrowth() {
    int k = 0;
    while ((long)BigText(k).size() <= KX_RESULT_FIRST_BUFFER / 2) ++k;
    return BigText(k);
}

// A zero byte inside the first field: the text ends there, long before the rows written after it.
const std::string c_ZeroText = "A\tB\nx";
kxw::Table ZeroByteTable() {
    kxw::Table t;
    t.tblId = "ZB";
    t.columns = {{"A", 4}, {"B", 2}};
    t.rows = {{std::string("x\0y", 3), "zz"}, {"q", "r"}};
    return t;
}

kxw::Table MalformedTable() {
    kxw::Table t = SmallTable();
    t.tblId = "BAD";
    kxw::Pattern bad;
    bad.rawFields.assign(50, "x");  // more fields than a stored pattern row may have
    t.patterns.insert(t.patterns.begin(), bad);
    return t;
}

class BoundedFetch : public ::testing::Test {
protected:
    void SetUp() override {
        TestWorld& w = TestWorld::Get();
        ASSERT_TRUE(w.Publish({SmallTable(), BigTable(), MalformedTable(), ZeroByteTable()}));
        kxw::Directory dir;
        dir.faceA = {{"BF", "G0"}, {"BIG", "G0"}, {"BAD", "G0"}, {"ZB", "G0"}, {"GHOST", "G0"}};
        w.SetDirectory(dir);
    }
    void TearDown() override { fault::Disarm(); }
};

struct HeldCase {
    const char* what;
    std::vector<std::string> rows;
    int rc;            // the query's result (a positive result is checked against the text)
    std::string text;  // what the fetch delivers
    bool failGrowth;
};

TEST_F(BoundedFetch, ExactBufferForEveryResultThatHoldsASlot) {
    const HeldCase cases[] = {
        {"hit", {"", "BF", "BY_CODE", "code", "A01"}, 1, c_Header + Row("A01", "PEN"), false},
        {"no match", {"", "BF", "BY_CODE", "code", "Z99"}, 0, c_Header, false},
        {"zero byte in a field", {"", "ZB", "AllDataOutput"}, 5, c_ZeroText, false},
        {"table not in the data segment", {"", "GHOST", "AllDataOutput"}, -1, "", false},
        {"no such pattern", {"", "BF", "NOPE"}, -2, "", false},
        {"not a number", {"", "BF", "NUM", "n", "12AB"}, -3, "", false},
        {"missing parameter", {"", "BF", "BY_CODE"}, -4, "", false},
        {"bad connective", {"", "BF", "XOR", "code", "A01"}, -5, c_Header, false},
        {"growth fails", {"", "BIG", "AllDataOutput"}, -6, BigTextAtGrowth(), true},
        {"malformed stored pattern", {"", "BAD", "BY_CODE", "code", "A01"}, -7, "", false},
    };
    for (const HeldCase& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.failGrowth) fault::ArmGrowth(true);
        const int rc = kxt::QueryNoFetch(c.rows);
        fault::Disarm();
        if (c.rc > 0)
            EXPECT_EQ(rc, (int)c.text.size());
        else
            EXPECT_EQ(rc, c.rc);
        const long n = (long)c.text.size();
        EXPECT_EQ(KX_SHM0011_getDataN(nullptr, 0), n);
        EXPECT_EQ(KX_SHM0011_getDataN(nullptr, n + 1), n) << "a null buffer gets nothing";

        std::vector<char> shortBuf((size_t)n + 1, '#');
        EXPECT_EQ(KX_SHM0011_getDataN(shortBuf.data(), n), n);
        EXPECT_EQ(std::string(shortBuf.begin(), shortBuf.end()), std::string((size_t)n + 1, '#'));
        EXPECT_EQ(kxq::SlotsHeld(), 1) << "a buffer one byte short keeps the slot";

        std::vector<char> exact((size_t)n + 1, 0);  // first byte NUL: getDataN copies anyway
        EXPECT_EQ(KX_SHM0011_getDataN(exact.data(), n + 1), n);
        EXPECT_TRUE(std::string(exact.data(), (size_t)n) == c.text);
        EXPECT_EQ(exact[(size_t)n], 0);
        EXPECT_EQ(kxq::SlotsHeld(), 0);
        EXPECT_EQ(KX_SHM0011_getDataN(nullptr, 0), -1);
    }
}

TEST_F(BoundedFetch, ResultsThatHoldNoSlotGiveMinusOneAndTouchNothing) {
    EXPECT_EQ(KX_SHM0011_getDataN(nullptr, 0), -1);
    EXPECT_EQ(kxt::QueryNoFetch({"", "NOSUCH", "AllDataOutput"}), KX_RC_NO_TABLE);
    std::vector<char> buf(64, '#');
    EXPECT_EQ(KX_SHM0011_getDataN(buf.data(), (long)buf.size()), -1);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), std::string(64, '#'));
}

TEST_F(BoundedFetch, ServesTheSameSlotAsGetDataOldestFirst) {
    const std::string a01 = c_Header + Row("A01", "PEN"), a02 = c_Header + Row("A02", "INK");
    ASSERT_GT(kxt::QueryNoFetch({"", "BF", "BY_CODE", "code", "A01"}), 0);
    ASSERT_GT(kxt::QueryNoFetch({"", "BF", "BY_CODE", "code", "A02"}), 0);
    ASSERT_EQ(kxt::QueryNoFetch({"", "BF", "BY_CODE", "code", "Z99"}), 0);
    // Peeking twice changes nothing; getData then serves the slot the peek described.
    EXPECT_EQ(KX_SHM0011_getDataN(nullptr, 0), (long)a01.size());
    EXPECT_EQ(KX_SHM0011_getDataN(nullptr, 0), (long)a01.size());
    EXPECT_EQ(kxt::FetchOnly().text, a01);
    std::vector<char> buf(256, 'x');
    EXPECT_EQ(KX_SHM0011_getDataN(buf.data(), (long)buf.size()), (long)a02.size());
    EXPECT_EQ(std::string(buf.data()), a02);
    EXPECT_EQ(kxt::FetchOnly().text, c_Header);
    EXPECT_EQ(KX_SHM0011_getDataN(buf.data(), (long)buf.size()), -1);
}

// getData copies the text and its terminator and not a byte more, whether the length came with
// the query's result (a hit, no match, a zero byte in a field) or is measured at the fetch (a
// query that ended with an error).
TEST_F(BoundedFetch, GetDataWritesExactlyTheTextAndItsTerminator) {
    const struct {
        std::vector<std::string> rows;
        std::string text;
    } cases[] = {
        {{"", "BF", "BY_CODE", "code", "A01"}, c_Header + Row("A01", "PEN")},
        {{"", "BF", "BY_CODE", "code", "Z99"}, c_Header},
        {{"", "ZB", "AllDataOutput"}, c_ZeroText},
        {{"", "BF", "XOR", "code", "A01"}, c_Header},
    };
    for (const auto& c : cases) ASSERT_GE(kxt::QueryNoFetch(c.rows), -5);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<char> buf(c.text.size() + 1 + 16, '#');
        KX_SHM0011_getData(buf.data());
        EXPECT_EQ(std::string(buf.data(), c.text.size()), c.text);
        EXPECT_EQ(buf[c.text.size()], 0);
        EXPECT_EQ(std::string(buf.begin() + (long)c.text.size() + 1, buf.end()), std::string(16, '#'));
    }
    EXPECT_EQ(kxq::SlotsHeld(), 0);
}

}  // namespace
