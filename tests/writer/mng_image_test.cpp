// The management image: every record at its fixed offset, lists ended and cleared, refusals.
#include "mng_image.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "KX_SHMCOM.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Copies the bytes out with memcpy, so the offset need not be aligned for T. Nothing checks the
// range: ofs plus sizeof(T) must stay inside the image.
template <class T>
T Read(const Bytes& img, long ofs) {
    T v;
    memcpy(&v, img.data() + ofs, sizeof v);
    return v;
}
// Reads up to the first zero byte, so an empty result means the field starts with zero. The tests
// use that to recognise a free place.
std::string Text(const Bytes& img, long ofs) { return std::string(reinterpret_cast<const char*>(img.data() + ofs)); }

TEST(MngImageTest, RecordsSitAtTheirOffsets) {
    kxw::Management m;
    m.traceLevel = 9;
    m.groups = {{"G0", 1, 1111, 2222, 4096}, {"G1", 2, 3333, 4444, 0}};
    m.directory.flag = 2;
    m.directory.faceA = {{"T1", "G0"}};
    m.directory.faceB = {{"T1", "G1"}, {"T2", "G0"}};
    Bytes img;
    std::string err;
    ASSERT_TRUE(kxw::BuildManagementImage(m, &img, &err)) << err;
    // 8 bytes of trace level, 101 groups of 56, a 24-byte directory header and two faces of 4096
    // entries of 80: 8 + 5656 + 24 + 2 * 327680 = 661048.
    ASSERT_EQ(img.size(), 661048u);

    EXPECT_EQ(Read<long>(img, 0), 9);
    // Group i at 8 + 56 i: name, flag at +32, keys at +40 and +44, length at +48.
    EXPECT_EQ(Text(img, 8), "G0");
    EXPECT_EQ(Read<long>(img, 8 + 32), 1);
    EXPECT_EQ(Read<int>(img, 8 + 40), 1111);
    EXPECT_EQ(Read<int>(img, 8 + 44), 2222);
    EXPECT_EQ(Read<long>(img, 8 + 48), 4096);
    EXPECT_EQ(Text(img, 64), "G1");
    EXPECT_EQ(Read<long>(img, 64 + 32), 2);
    EXPECT_EQ(Read<int>(img, 64 + 44), 4444);
    EXPECT_EQ(Text(img, 120), "") << "the list ends after the given groups";
    // Directory header at 5664; face A at 5688 + 80 x, face B at 333368 + 80 x.
    EXPECT_EQ(Read<long>(img, 5664), 2);
    // The counts were not set above, so they come out as the number of entries given: 1 for face
    // A, 2 for face B.
    EXPECT_EQ(Read<long>(img, 5672), 1);
    EXPECT_EQ(Read<long>(img, 5680), 2);
    EXPECT_EQ(Text(img, 5688), "T1");
    EXPECT_EQ(Text(img, 5688 + 48), "G0");
    EXPECT_EQ(Text(img, 333368 + 80), "T2");
    EXPECT_EQ(Text(img, 333368 + 80 + 48), "G0");
}

TEST(MngImageTest, RewritingClearsWhatTheNewListsDoNotCover) {
    // The non-zero fill stands for an older image: a byte that the writers skip keeps 0xEE and
    // shows up below.
    Bytes img(661048, 0xEE);
    std::string err;
    kxw::Directory dir;
    dir.faceA = {{"T1", "G0"}};
    dir.countA = 5;  // a stored count need not match the entries
    dir.countB = -1;
    ASSERT_TRUE(kxw::WriteGroups(img.data(), {{"G0", 1, 1, 2, 0}}, &err)) << err;
    ASSERT_TRUE(kxw::WriteDirectory(img.data(), dir, &err)) << err;
    EXPECT_EQ(Text(img, 64), "");
    // 8 + 101 * 56 - 1 is 5663, the last byte before the directory header.
    EXPECT_EQ(img[8 + 101 * 56 - 1], 0) << "every later group place is cleared";
    EXPECT_EQ(Read<long>(img, 5672), 5);
    EXPECT_EQ(Read<long>(img, 5680), -1);
    // The second entry of face A, the first one its list of one does not cover.
    EXPECT_EQ(img[5688 + 80], 0);
    // The last byte of face B, whose list is empty here, so the whole face has to be cleared.
    EXPECT_EQ(img[661047], 0);
    EXPECT_EQ(img[0], 0xEE) << "the trace level is left alone";
}

TEST(MngImageTest, AllPlacesOfTheGroupListCanBeFilled) {
    std::vector<kxw::Group> groups;
    // 101 groups leave no empty place to end the list; index 100 starts at 5608 and carries key
    // 101.
    for (int i = 0; i < 101; ++i) groups.push_back({"G" + std::to_string(i), 1, i + 1, i + 1000, 0});
    Bytes img(661048, 0);
    std::string err;
    ASSERT_TRUE(kxw::WriteGroups(img.data(), groups, &err)) << err;
    EXPECT_EQ(Text(img, 8 + 100 * 56), "G100");
    EXPECT_EQ(Read<int>(img, 8 + 100 * 56 + 40), 101);
}

// Each case passes one limit by exactly one and leaves the rest of the data acceptable, so the
// message can only come from that limit.
TEST(MngImageTest, RefusalsWriteNothing) {
    struct Case {
        const char* name;
        kxw::Management m;
        const char* message;
    };
    kxw::Management longGroup;
    longGroup.groups = {{std::string(32, 'g'), 1, 1, 2, 0}};
    kxw::Management manyGroups;
    manyGroups.groups.assign(102, kxw::Group{"G", 1, 1, 2, 0});
    kxw::Management longId;
    longId.directory.faceB = {{std::string(48, 't'), "G"}};
    kxw::Management manyEntries;
    manyEntries.directory.faceA.assign(4097, kxw::DirEntry{"T", "G"});
    Case cases[] = {
        {"group name of 32 bytes", longGroup, "ShmName longer than 31 bytes"},
        {"102 groups", manyGroups, "more than 101 group records"},
        {"table id of 48 bytes", longId, "TblId longer than 47 bytes"},
        {"4097 entries", manyEntries, "more than 4096 entries"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Differs from the 0xEE fill, so storing the level before the lists are checked would
        // change the image and fail the comparison.
        c.m.traceLevel = 4;
        Bytes img(661048, 0xEE);
        std::string err;
        EXPECT_FALSE(kxw::WriteManagement(img.data(), c.m, &err));
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_EQ(img, Bytes(661048, 0xEE));
    }
}

}  // namespace
