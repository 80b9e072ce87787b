// A stored pattern row read field by field: every field length around the word size, rows that end
// exactly at the end of the segment, and the faults (count, a field past the segment or past 767
// bytes), for the plain read and the read by name alike.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/layout_check.h"
#include "data_image.h"

namespace {

// The bytes of a row as the loader stores them: its 32-bit count, then each field and its terminator.
std::vector<unsigned char> Row(const std::vector<std::string>& fields) { return kxw::EncodePatternRow(fields); }

struct Read {
    const char* fault;
    int fields;
    long next;
    std::vector<std::string> acpt;  // the first fields + 1 slots
};

Read ReadAt(const std::vector<unsigned char>& seg, long pos, size_t nFields) {
    kxq::SegmentView v;
    v.pBase = seg.data();
    v.lSize = seg.size();
    static char AcPt[KX_PTN_FIELD_SLOTS][KX_PTN_FIELD_SIZE];
    memset(AcPt, 'x', sizeof AcPt);
    Read r{nullptr, -1, -1, {}};
    r.fault = kxq::ReadPatternRow(v, pos, AcPt, &r.fields, &r.next);
    for (size_t f = 0; f <= nFields && f < KX_PTN_FIELD_SLOTS; f++)
        r.acpt.push_back(std::string(AcPt[f], strnlen(AcPt[f], KX_PTN_FIELD_SIZE)));
    return r;
}

TEST(PatternRow, EveryFieldLengthAtEveryDistanceFromTheSegmentEnd) {
    for (size_t len = 0; len <= 17; len++) {
        std::vector<std::string> fields = {"P01", std::string(len, 'n'), std::string((len * 5) % 11, 'c'), ""};
        const std::vector<unsigned char> row = Row(fields);
        for (size_t tail = 0; tail <= 9; tail++) {  // bytes of other data after the row
            std::vector<unsigned char> seg(3 + row.size() + tail, 0xEE);
            memcpy(seg.data() + 3, row.data(), row.size());
            SCOPED_TRACE("len " + std::to_string(len) + " tail " + std::to_string(tail));
            Read r = ReadAt(seg, 3, fields.size());
            ASSERT_EQ(r.fault, nullptr);
            EXPECT_EQ(r.fields, 4);
            EXPECT_EQ(r.next, (long)(3 + row.size()));
            std::vector<std::string> want = fields;
            want.push_back("");  // the slot after the last field is emptied
            EXPECT_EQ(r.acpt, want);
        }
    }
}

TEST(PatternRow, FaultsOfTheCountAndOfFieldsPastTheirBounds) {
    const std::string sOutside = "アクセスパターン行が共有メモリ外", sCount = "アクセスパターン項目数不正",
                      sLong = "アクセスパターン項目長超過";
    std::vector<unsigned char> cut = Row({"P01", "NAME"});
    cut.pop_back();  // the last field's terminator falls outside the segment
    std::vector<unsigned char> longField = Row({"P01", std::string(768, 'n')});
    std::vector<unsigned char> badCount = Row({"P01"});
    int32_t n = KX_PTN_FIELD_MAX + 1;
    memcpy(badCount.data(), &n, 4);
    struct {
        std::vector<unsigned char> seg;
        std::string fault;
    } cases[] = {{cut, sOutside}, {longField, sLong}, {badCount, sCount}, {{1, 0, 0}, sOutside}};
    for (auto& c : cases) {
        Read r = ReadAt(c.seg, 0, 0);
        ASSERT_NE(r.fault, nullptr) << c.fault;
        EXPECT_EQ(std::string(r.fault), c.fault);
    }
}

TEST(PatternRow, ReadByNameCopiesOnlyTheNamedRow) {
    std::vector<unsigned char> seg = Row({"P01", "BY_CODE", "CODE = ?", "000000000000"});
    std::vector<unsigned char> one = Row({"P02"});  // fewer than two fields: an empty name
    seg.insert(seg.end(), one.begin(), one.end());
    kxq::SegmentView v;
    v.pBase = seg.data();
    v.lSize = seg.size();
    static char AcPt[KX_PTN_FIELD_SLOTS][KX_PTN_FIELD_SIZE];
    struct {
        long pos;
        const char* name;
        bool named;
    } cases[] = {{0, "BY_CODE", true},
                 {0, "BY_COD", false},
                 {0, "BY_CODE2", false},
                 {0, "", false},
                 {(long)seg.size() - (long)one.size(), "", true},
                 {(long)seg.size() - (long)one.size(), "P02", false}};
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.pos));
        memset(AcPt, 'x', sizeof AcPt);
        AcPt[0][0] = 0;
        int iFields = -1;
        long lNext = -1;
        bool bNamed = !c.named;
        ASSERT_EQ(kxq::ReadPatternRowNamed(v, c.pos, c.name, strlen(c.name), AcPt, &iFields, &lNext, &bNamed), nullptr);
        EXPECT_EQ(bNamed, c.named);
        EXPECT_EQ(iFields, c.pos == 0 ? 4 : 1);
        EXPECT_EQ(lNext, c.pos == 0 ? (long)(seg.size() - one.size()) : (long)seg.size());
        // Copied when named (the slots after the row emptied), untouched otherwise.
        EXPECT_EQ(std::string(AcPt[0]), c.named ? (c.pos == 0 ? "P01" : "P02") : "");
        EXPECT_EQ(AcPt[iFields][0], c.named ? 0 : 'x');
    }
}

}  // namespace
