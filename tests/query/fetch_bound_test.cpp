// The most a fetch can write after each kind of result, as KX_SHM0011_FetchBound states it: every
// query below is fetched by KX_SHM0011_getData into a heap buffer of exactly that many bytes, so a
// longer copy is a heap-buffer-overflow under ASan (and a written guard byte without it).
//
// The table is built to reach the bounds: its header line is exactly half the first result buffer
// (6,000 column names of 255 bytes, each with its tab or line feed) and its one row line is the
// longest allowed (half the first buffer less its terminator), so header plus row passes half the
// first buffer and the text moves to a second buffer, or fails with -6 when that cannot be had.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "KX_SHM0011.h"
#include "KX_SHMCOM.h"
#include "fault/result_growth.h"
#include "query/result_slots.h"
#include "support/segment_fixture.h"

namespace {

using kxt::TestWorld;

const long c_HalfFirst = KX_RESULT_FIRST_BUFFER / 2;
const int c_Columns = 6000;
const size_t c_NameLen = 255;
// Column 0 is wide, the others one byte: fields plus one tab or line feed per column make the row
// line half the first buffer less one byte.
const long c_WideColumn = (c_HalfFirst - 1) - c_Columns - (c_Columns - 1);

std::string ColumnName(int c) {
    std::string digits = std::to_string(c);
    return std::string(c_NameLen - digits.size(), 'c') + digits;
}

kxw::Table WideTable() {
    kxw::Table t;
    t.tblId = "WIDE";
    for (int c = 0; c < c_Columns; ++c) t.columns.push_back({ColumnName(c), c == 0 ? c_WideColumn : 1});
    std::vector<std::string> row(c_Columns, "a");
    row[0] = std::string((size_t)c_WideColumn, 'w');
    row[2] = "7";
    t.rows = {row};
    const std::string key = ColumnName(1), num = ColumnName(2);
    t.patterns = {kxw::MakePattern("BY_KEY", key + " = ?", {"k"}, true),
                  kxw::MakePattern("BY_NUM", num + "@ >= ?", {"n"}),
                  kxw::MakePattern("BAD_JOIN", key + " = ? xor " + key + " = ?", {"k", "j"})};
    return t;
}

// The group and directory of WIDE, plus a directory entry without a definition (-1) and one
// naming a group that is not listed (-13).
void PublishWide(kxw::ImageLayout* layout) {
    TestWorld& w = TestWorld::Get();
    ASSERT_TRUE(w.Publish({WideTable()}));
    ASSERT_TRUE(w.WriteTables(0, kxt::FACE_A, {WideTable()}, layout));
    kxw::Directory dir;
    dir.faceA = {{"WIDE", "G0"}, {"GHOST", "G0"}, {"LOST", "NO_GROUP"}};
    w.SetDirectory(dir);
}

struct Fetched {
    bool copied = false;
    size_t length = 0;  // strlen of the text, when copied
};

// A query fetched into exactly KX_SHM0011_FetchBound(rc) bytes; a bound of 0 gets a one-byte
// buffer that the fetch must leave as it is.
// bFailGrowth: every replacement of the result buffer is refused during the query.
Fetched QueryIntoBound(const std::vector<std::string>& rows, int* rc, bool bFailGrowth = false) {
    if (bFailGrowth) fault::ArmGrowth(true);
    *rc = kxt::QueryNoFetch(rows);
    fault::Disarm();
    long lBound = KX_SHM0011_FetchBound(*rc);
    EXPECT_GE(lBound, 0);
    size_t size = lBound > 0 ? (size_t)lBound : 1;
    char* buf = (char*)malloc(size);
    EXPECT_NE(buf, nullptr) << size << " bytes";
    Fetched f;
    if (!buf) return f;
    buf[0] = 'x';
    KX_SHM0011_getData(buf);
    f.copied = lBound > 0;
    if (f.copied) {
        f.length = strnlen(buf, size);
        EXPECT_LT(f.length, size) << "the text has no terminator inside the buffer";
    } else {
        EXPECT_EQ(buf[0], 'x') << "a call without a slot had its fetch write";
    }
    free(buf);
    return f;
}

TEST(FetchBound, EveryKindOfResultFitsItsDocumentedBound) {
    kxw::ImageLayout layout;
    PublishWide(&layout);
    const size_t header = (size_t)c_HalfFirst;
    const size_t rowLine = (size_t)c_HalfFirst - 1;
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        int rc;         // expected result; 1 stands for "any length"
        size_t length;  // expected text length after the fetch
    };
    const Case cases[] = {
        {"rows matched", {"", "WIDE", "BY_KEY", "k", "a"}, (int)(header + rowLine), header + rowLine},
        {"no match: the header alone, the bound exactly", {"", "WIDE", "BY_KEY", "k", "b"}, 0, header},
        {"-1", {"", "GHOST", "AllDataOutput"}, -1, 0},
        {"-2", {"", "WIDE", "NO_SUCH"}, -2, 0},
        {"-3", {"", "WIDE", "BY_NUM", "n", "abc"}, -3, 0},
        {"-4", {"", "WIDE", "BY_KEY"}, -4, 0},
        {"-5 after the header", {"", "WIDE", "BAD_JOIN", "k", "a", "j", "a"}, -5, header},
        {"-12", {"", "NOWHERE", "AllDataOutput"}, -12, 0},
        {"-13", {"", "LOST", "AllDataOutput"}, -13, 0},
    };
    int held = kxq::SlotsHeld();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int rc = 0;
        Fetched f = QueryIntoBound(c.rows, &rc);
        EXPECT_EQ(rc, c.rc);
        EXPECT_EQ(f.length, c.length);
        EXPECT_EQ(kxq::SlotsHeld(), held) << "the fetch did not free the slot";
    }
}

TEST(FetchBound, GrowthFailureFillsTheFirstBufferToItsLastByte) {
    PublishWide(nullptr);
    // Header and row pass half the first buffer; the doubling fails, and the first buffer holds
    // header, row and terminator: half of it plus the longest row line, which is the bound's rule
    // (half the buffer in use plus one row line) for the first buffer.
    int rc = 0;
    Fetched f = QueryIntoBound({"", "WIDE", "AllDataOutput"}, &rc, true);
    EXPECT_EQ(rc, -6);
    EXPECT_EQ(f.length + 1, (size_t)KX_RESULT_FIRST_BUFFER);
}

TEST(FetchBound, StoredFaultFoundDuringTheSearchLeavesTheHeader) {
    kxw::ImageLayout layout;
    PublishWide(&layout);
    // The index row's record position, moved past the data area.
    const kxw::PatternLayout& p = layout.tables.at(0).patterns.at(0);
    ASSERT_GE(p.indexPos, 0);
    unsigned char* face = TestWorld::Get().FaceData(0, kxt::FACE_A);
    memcpy(face + p.indexPos + p.indexRowLen - KX_RECPOS_LEN, "999999999999", KX_RECPOS_LEN);
    int rc = 0;
    Fetched f = QueryIntoBound({"", "WIDE", "BY_KEY", "k", "a"}, &rc);
    EXPECT_EQ(rc, -7);
    EXPECT_EQ(f.length, (size_t)c_HalfFirst);
}

}  // namespace
