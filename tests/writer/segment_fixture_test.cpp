// The test world used by the library tests: what it publishes where, and a query through it.
#include "support/segment_fixture.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "KX_SHMCOM.h"

namespace {

using kxt::TestWorld;

// Returns a copy, not a view: a record read earlier does not follow later changes, so call it
// again after SetGroups or SetGroupFlag. The position is not range checked.
ST_ShmDef GroupRecord(int position) {
    ST_ShmDef d;
    memcpy(&d, TestWorld::Get().Management() + KX_MNG_GROUP_LIST_OFS + position * (long)sizeof d, sizeof d);
    return d;
}

// The 22-byte result example: CODE(4), NAME(6), one record A01 / PEN.
kxw::Table PenTable() {
    kxw::Table t;
    t.tblId = "ITEM";
    t.columns = {{"CODE", 4}, {"NAME", 6}};
    t.rows = {{"A01", "PEN"}};
    return t;
}

TEST(SegmentFixtureTest, CreationPointsTheLibraryAtTheWorld) {
    TestWorld& w = TestWorld::Get();
    // Has to stop the test on null, because building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(getenv("KX_SHM1001_MEMORYID"), nullptr);
    EXPECT_EQ(std::string(getenv("KX_SHM1001_MEMORYID")), std::to_string(w.ManagementKey()));
    ASSERT_NE(getenv("KX_LogFileName"), nullptr);
    EXPECT_EQ(std::string(getenv("KX_LogFileName")), w.LogPath());
    EXPECT_EQ(w.LogPath().find('%'), std::string::npos) << "no time directive in the log path";
    std::string dir = w.LogPath().substr(0, w.LogPath().rfind('/'));
    struct stat st;
    EXPECT_EQ(stat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST(SegmentFixtureTest, GroupsTakeTheWorldsFacesUnlessKeysAreGiven) {
    TestWorld& w = TestWorld::Get();
    // A key of 0 takes the world's own face at that position. G1 gives only its A key, so 4242 is
    // stored as it stands while its B key is still filled in.
    w.SetGroups({{"G0", 2, 0, 0}, {"G1", 1, 4242, 0}});
    ST_ShmDef g0 = GroupRecord(0), g1 = GroupRecord(1), end = GroupRecord(2);
    EXPECT_STREQ(g0.ShmName, "G0");
    EXPECT_EQ(g0.ShmFlg, 2);
    EXPECT_EQ(g0.ShmID_A, w.FaceKey(0, kxt::FACE_A));
    EXPECT_EQ(g0.ShmID_B, w.FaceKey(0, kxt::FACE_B));
    EXPECT_NE(g0.ShmID_A, g0.ShmID_B);
    EXPECT_EQ(g0.ShmLength, (long)TestWorld::c_DefaultFaceSize);
    EXPECT_EQ(g1.ShmID_A, 4242);
    EXPECT_EQ(g1.ShmID_B, w.FaceKey(1, kxt::FACE_B));
    EXPECT_STREQ(end.ShmName, "");

    // Changes the flag in the published record, so it is read afresh; g1 still holds the old
    // value.
    w.SetGroupFlag(1, 7);
    EXPECT_EQ(GroupRecord(1).ShmFlg, 7);
}

TEST(SegmentFixtureTest, FirstUseFixesTheFaceSize) {
    TestWorld& w = TestWorld::Get();
    // The world is shared by the tests of this process and a size is fixed once, so this needs a
    // position no other test here touches.
    w.EnsureFaces(9, 65536);
    // The larger request is neither an error nor a resize: both faces stay at 65536 bytes.
    w.EnsureFaces(9, 1 << 20);
    EXPECT_EQ(w.FaceSize(9, kxt::FACE_A), 65536u);
    EXPECT_EQ(w.FaceSize(9, kxt::FACE_B), 65536u);
}

TEST(SegmentFixtureTest, RewritingAFaceClearsTheOldImage) {
    TestWorld& w = TestWorld::Get();
    kxw::Table big = PenTable();
    // 500 rows make the first image much longer than the second, so old bytes would remain behind
    // the one-row image if the rewrite did not clear them.
    big.rows.assign(500, {"B99", "BIGROW"});
    kxw::ImageLayout bigLayout, smallLayout;
    ASSERT_TRUE(w.WriteTables(2, kxt::FACE_B, {big}, &bigLayout));
    ASSERT_TRUE(w.WriteTables(2, kxt::FACE_B, {PenTable()}, &smallLayout));
    const unsigned char* face = w.FaceData(2, kxt::FACE_B);
    long defNum;
    memcpy(&defNum, face, sizeof defNum);
    EXPECT_EQ(defNum, 1);
    // Values are stored without padding, split by the byte 0x1F: 3 + 1 + 3 = 7 bytes. The hex
    // escape ends at P only because P is no hex digit.
    EXPECT_EQ(memcmp(face + smallLayout.tables[0].dataPos, "A01\x1FPEN", 7), 0);
    // Covers just the stretch that the big image used and the small one does not.
    std::vector<unsigned char> rest(face + smallLayout.size, face + bigLayout.size);
    EXPECT_EQ(rest, std::vector<unsigned char>(rest.size(), 0));

    kxw::Table tooBig = PenTable();
    tooBig.columns = {{"CODE", 1 << 20}, {"NAME", 6}};
    tooBig.rows.assign(9, {"X", "Y"});
    // WriteTables reports the refusal as a test failure of its own; this macro expects that one
    // failure, with this text, and keeps it from failing the test.
    EXPECT_NONFATAL_FAILURE(w.WriteTables(2, kxt::FACE_B, {tooBig}), "passes the end");
}

TEST(SegmentFixtureTest, PublishListsEveryTableUnderGroupZero) {
    TestWorld& w = TestWorld::Get();
    kxw::Table other = PenTable();
    other.tblId = "OTHER";
    ASSERT_TRUE(w.Publish({PenTable(), other}, 4));
    const unsigned char* m = w.Management();
    long level;
    memcpy(&level, m, sizeof level);
    EXPECT_EQ(level, 4);
    ST_TblShmMng h;
    memcpy(&h, m + KX_MNG_DIR_HEADER_OFS, sizeof h);
    EXPECT_EQ(h.ShmFlg, 1);
    EXPECT_EQ(h.TblNum_A, 2);
    EXPECT_EQ(h.TblNum_B, 0);
    ST_TblShmDef e1;
    // Entries are 80 bytes apart, so this is the second one and shows that the tables keep the
    // order they were passed in.
    memcpy(&e1, m + KX_MNG_DIR_FACE_A_OFS + 80, sizeof e1);
    EXPECT_STREQ(e1.TblId, "OTHER");
    EXPECT_STREQ(e1.ShmName, "G0");
    EXPECT_STREQ(GroupRecord(0).ShmName, "G0");
    EXPECT_STREQ(GroupRecord(1).ShmName, "");
    long defNumB;
    memcpy(&defNumB, w.FaceData(0, kxt::FACE_B), sizeof defNumB);
    EXPECT_EQ(defNumB, 0) << "face B is cleared";
}

TEST(SegmentFixtureTest, QueryRunsThroughTheLibraryAndFetches) {
    TestWorld& w = TestWorld::Get();
    ASSERT_TRUE(w.Publish({PenTable()}, 1));
    // Empties the log first, so that the line found below must come from this query.
    w.TruncateLog();
    kxt::QueryResult r = kxt::Query({"", "ITEM", "AllDataOutput"});
    // Heading 4 + 1 + 4 + 1 = 10 bytes, then the record padded to its column widths, 4 + 1 + 6 + 1
    // = 12, which makes 22.
    EXPECT_EQ(r.rc, 22);
    EXPECT_TRUE(r.fetched);
    EXPECT_EQ(r.text, "CODE\tNAME\n" + kxt::Padded("A01", 4) + "\t" + kxt::Padded("PEN", 6) + "\n");
    EXPECT_NE(w.ReadLog().find("[0001] 件"), std::string::npos) << w.ReadLog();
    w.TruncateLog();
    EXPECT_EQ(w.ReadLog(), "");

    // A table id the directory lacks claims no slot: the fetch leaves the buffer alone.
    kxt::QueryResult none = kxt::Query({"", "NOPE", "AllDataOutput"});
    EXPECT_EQ(none.rc, -12);
    EXPECT_FALSE(none.fetched);
    EXPECT_EQ(none.text, "");
}

}  // namespace
