// Fresh segments under per-process keys, their owner objects and removal.
#include "segment_store.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <set>

namespace {

// Size 0 and no flags make shmget a pure lookup that never creates a segment. Any failure counts
// as absent.
bool Exists(key_t key) { return shmget(key, 0, 0) >= 0; }

TEST(SegmentStoreTest, KeysCarryThePidAndAreNeverTheDefaultKey) {
    std::set<key_t> seen;
    for (int i = 0; i < 1100; ++i) {  // more than two rounds of the counter
        key_t k = kxw::NewKey();
        ASSERT_GT(k, 0);
        ASSERT_NE(k, 800000);
        // The low 22 bits of the pid sit above a 9-bit counter, 31 bits in all, so the key stays
        // positive. Pid 1000 gives keys 512000 to 512511.
        EXPECT_EQ((unsigned)k >> 9, (unsigned)getpid() & 0x3FFFFFu);
        seen.insert(k);
    }
    // The counter has 512 values, but one may be passed over: for pid 1562 the value 256 would
    // give 800000.
    EXPECT_GE(seen.size(), 511u);
}

TEST(SegmentStoreTest, CreatesWithSizeAndModeAndRemovesOnDestruction) {
    // Declared outside the block so that the key can still be looked up after the segment's owner
    // is destroyed.
    key_t key;
    {
        kxw::Segment s;
        std::string err;
        ASSERT_TRUE(s.Create(12345, 0640, &err)) << err;
        key = s.key();
        struct shmid_ds ds;
        ASSERT_EQ(shmctl(s.id(), IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_segsz, 12345u);
        // The mask drops the status bits that the kernel keeps in the same field.
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0640u);
        EXPECT_EQ(ds.shm_perm.__key, key);
        ASSERT_TRUE(s.SetMode(0444, &err)) << err;
        ASSERT_EQ(shmctl(s.id(), IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0444u);
        EXPECT_TRUE(Exists(key));
    }
    EXPECT_FALSE(Exists(key));
}

TEST(SegmentStoreTest, SkipsAKeyThatIsTaken) {
    // Take the key that comes next; the create must pass over it.
    key_t probe = kxw::NewKey();
    key_t next = probe + 1;
    // In these cases the following key is not simply probe + 1, so blocking that one would prove
    // nothing.
    if (next == 800000 || ((unsigned)next & 0x1FF) == 0) GTEST_SKIP() << "counter wraps here";
    // IPC_EXCL makes this fail on an existing segment, so the remover below only deletes one made
    // here.
    int blocker = shmget(next, 4096, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(blocker, 0) << strerror(errno);
    struct Remover {
        int id;
        ~Remover() { shmctl(id, IPC_RMID, nullptr); }
    } remover{blocker};
    kxw::Segment s;
    std::string err;
    ASSERT_TRUE(s.Create(4096, 0600, &err)) << err;
    EXPECT_NE(s.key(), next);
    EXPECT_NE(s.id(), blocker);
}

TEST(SegmentStoreTest, WriteReplaceAndBounds) {
    kxw::Segment s;
    std::string err;
    ASSERT_TRUE(s.Create(16, 0600, &err)) << err;
    // 10 + 6 is exactly 16, the last offset that fits; 11 would end at 17.
    ASSERT_TRUE(s.Write("abcdef", 6, 10, &err)) << err;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data()) + 10, 6), "abcdef");
    EXPECT_FALSE(s.Write("abcdef", 6, 11, &err));
    EXPECT_NE(err.find("passes the end"), std::string::npos) << err;
    // The offset plus the length wraps round to 0, so a bounds check on the plain sum would let
    // this through.
    EXPECT_FALSE(s.Write("x", 1, (size_t)-1, &err));

    ASSERT_TRUE(s.Replace({'x', 'y'}, &err)) << err;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data()), 16), std::string("xy") + std::string(14, '\0'));
    EXPECT_FALSE(s.Replace(std::vector<unsigned char>(17, 'z'), &err));
    EXPECT_EQ(s.data()[0], 'x') << "a refused image changes nothing";
}

TEST(SegmentStoreTest, MovingHandsOverOwnership) {
    kxw::Segment a;
    std::string err;
    ASSERT_TRUE(a.Create(4096, 0600, &err)) << err;
    key_t key = a.key();
    kxw::Segment b(std::move(a));
    EXPECT_FALSE(a.valid());
    EXPECT_EQ(b.key(), key);
    kxw::Segment c;
    ASSERT_TRUE(c.Create(4096, 0600, &err)) << err;
    key_t replaced = c.key();
    // c already owns a segment, which the assignment has to remove before its key and id are
    // overwritten, or nothing would own it any more.
    c = std::move(b);
    EXPECT_FALSE(Exists(replaced)) << "the segment c held is removed when it takes b's";
    EXPECT_TRUE(Exists(key));
    c.Remove();
    EXPECT_FALSE(Exists(key));
    EXPECT_FALSE(c.valid());
    c.Remove();  // twice is harmless
}

}  // namespace
