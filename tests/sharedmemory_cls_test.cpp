// CLSSharedMemory against real segments under this process's private keys (removed by their owner
// objects, also when a test fails).
#include "sharedmemory_cls.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "segment_store.h"

namespace {

const char c_OpenText[] = "OpenSheredMemory実行時にshmgetにてエラー検出";
const char c_OpenWriteText[] = "OpenWriteSheredMemory実行時にshmgetにてエラー検出";
const char c_OpenAttachText[] = "OpenSheredMemory実行時にshmatにてエラー検出";

// A segment of 4 KiB with its first bytes set, removed at the end of the test.
struct SegmentFixture : ::testing::Test {
    kxw::Segment seg;
    void SetUp() override {
        std::string err;
        ASSERT_TRUE(seg.Create(4096, 0600, &err)) << err;
        ASSERT_TRUE(seg.Write("hello", 6, 0, &err)) << err;
    }
    // A key that has no segment: taken from this process's sequence and never created.
    static key_t AbsentKey() {
        key_t k = kxw::NewKey();
        EXPECT_EQ(shmget(k, 0, 0), -1);
        return k;
    }
};

// Permissions of the mapping that holds addr, from /proc/self/maps ("r--s", "rw-s", ...).
std::string MappingPerms(const void* addr) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    unsigned long a = (unsigned long)addr;
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[8] = {0};
        if (sscanf(line.c_str(), "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi) return perms;
    }
    return "";
}

TEST(SharedMemoryClsTest, NewObjectIsDetachedAndEmpty) {
    CLSSharedMemory shm;
    EXPECT_EQ(shm.checkSharedMemory(), FALSE);
    EXPECT_EQ(shm.getErrorNo(), 0);
    EXPECT_STREQ(shm.getErrorMsg(), "");
    EXPECT_EQ(shm.getSharedMemory(), 0);
    EXPECT_EQ(shm.SetSharedMemoryID(5), TRUE);
    EXPECT_EQ(shm.SetLockMutexID(7), TRUE);
    EXPECT_EQ(shm.WriteSheredMemoryStart(), TRUE);
    EXPECT_EQ(shm.WriteSheredMemoryEnd(), TRUE);
    EXPECT_EQ(shm.WriteSheredMemoryCheck(), TRUE);
    shm.CloseSheredMemory();  // not attached: nothing happens
    EXPECT_EQ(shm.checkSharedMemory(), FALSE);
}

TEST_F(SegmentFixture, OpenAttachesReadOnlyAndReportsTheSegmentId) {
    CLSSharedMemory shm;
    void* p = shm.OpenSheredMemory(seg.key());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(shm.checkSharedMemory(), TRUE);
    EXPECT_STREQ(static_cast<const char*>(p), "hello");
    EXPECT_EQ(shm.getSharedMemory(), seg.id());
    EXPECT_EQ(MappingPerms(p), "r--s");
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(shm.getSharedMemory(), IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, 4096u);
}

TEST_F(SegmentFixture, WriteOpenAttachesReadWrite) {
    CLSSharedMemory shm;
    char* p = static_cast<char*>(shm.OpenWriteSheredMemory(seg.key()));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(MappingPerms(p), "rw-s");
    p[0] = 'j';
    EXPECT_EQ(seg.data()[0], 'j');
    EXPECT_EQ(shm.getSharedMemory(), seg.id());
}

TEST_F(SegmentFixture, MissingSegmentIsRecordedAndCanBeRetried) {
    CLSSharedMemory shm;
    key_t k = AbsentKey();
    EXPECT_EQ(shm.OpenSheredMemory(k), nullptr);
    EXPECT_EQ(shm.checkSharedMemory(), FALSE);
    EXPECT_EQ(shm.getErrorNo(), ENOENT);
    EXPECT_STREQ(shm.getErrorMsg(), c_OpenText);
    EXPECT_EQ(shm.getSharedMemory(), -1);

    // The same object attaches once a segment is there; the error stays recorded.
    EXPECT_NE(shm.OpenSheredMemory(seg.key()), nullptr);
    EXPECT_EQ(shm.getErrorNo(), ENOENT);
    EXPECT_STREQ(shm.getErrorMsg(), c_OpenText);
}

TEST_F(SegmentFixture, LatestFailureReplacesTheRecordedOne) {
    CLSSharedMemory shm;
    EXPECT_EQ(shm.OpenSheredMemory(AbsentKey()), nullptr);
    EXPECT_EQ(shm.OpenWriteSheredMemory(AbsentKey()), nullptr);
    EXPECT_EQ(shm.getErrorNo(), ENOENT);
    EXPECT_STREQ(shm.getErrorMsg(), c_OpenWriteText);
    // Only the text and its terminator are written over the longer earlier text.
    EXPECT_EQ(shm.OpenSheredMemory(AbsentKey()), nullptr);
    const char* msg = shm.getErrorMsg();
    EXPECT_STREQ(msg, c_OpenText);
    EXPECT_EQ(memcmp(msg + sizeof c_OpenText, c_OpenWriteText + sizeof c_OpenText,
                     sizeof c_OpenWriteText - sizeof c_OpenText),
              0);
}

TEST_F(SegmentFixture, AttachedObjectRefusesNewKeysAndOpens) {
    CLSSharedMemory shm;
    void* p = shm.OpenSheredMemory(seg.key());
    ASSERT_NE(p, nullptr);
    kxw::Segment other;
    std::string err;
    ASSERT_TRUE(other.Create(4096, 0600, &err)) << err;

    EXPECT_EQ(shm.SetSharedMemoryID(other.key()), FALSE);
    EXPECT_EQ(shm.SetLockMutexID(9), FALSE);
    EXPECT_EQ(shm.OpenSheredMemory(other.key()), nullptr);
    EXPECT_EQ(shm.OpenSheredMemory(), nullptr);
    EXPECT_EQ(shm.OpenWriteSheredMemory(other.key()), nullptr);
    EXPECT_EQ(shm.CreateSheredMemory(other.key(), 4096), nullptr);
    EXPECT_EQ(shm.getErrorNo(), 0) << "refused preconditions record nothing";
    EXPECT_EQ(shm.getSharedMemory(), seg.id()) << "the attachment is unchanged";

    // After a close the object opens again, under its kept key.
    shm.CloseSheredMemory();
    EXPECT_EQ(shm.checkSharedMemory(), FALSE);
    EXPECT_EQ(shm.getSharedMemory(), seg.id());
    void* again = shm.OpenSheredMemory();
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(static_cast<const char*>(again), "hello");
}

TEST_F(SegmentFixture, DestructorDetaches) {
    // The fixture's own writable attachment counts too; the object adds one and takes it away.
    auto attachments = [&] {
        struct shmid_ds ds;
        EXPECT_EQ(shmctl(seg.id(), IPC_STAT, &ds), 0);
        return ds.shm_nattch;
    };
    auto before = attachments();
    {
        CLSSharedMemory shm;
        ASSERT_NE(shm.OpenSheredMemory(seg.key()), nullptr);
        EXPECT_EQ(attachments(), before + 1);
    }
    EXPECT_EQ(attachments(), before);
}

TEST(SharedMemoryClsTest, CreatePreconditionsRecordNothing) {
    struct Case {
        const char* name;
        key_t key;
        key_t lockKey;  // 0: none set
    } cases[] = {
        {"key 0", 0, 0},
        {"negative key", -5, 0},
        {"lock key without lock handle", kxw::NewKey(), 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CLSSharedMemory shm;
        if (c.lockKey) {
            ASSERT_EQ(shm.SetLockMutexID(c.lockKey), TRUE);
        }
        EXPECT_EQ(shm.CreateSheredMemory(c.key, 4096), nullptr);
        EXPECT_EQ(shm.checkSharedMemory(), FALSE);
        EXPECT_EQ(shm.getErrorNo(), 0);
        EXPECT_STREQ(shm.getErrorMsg(), "");
        EXPECT_EQ(shm.getSharedMemory(), 0);
        if (c.key > 0) {
            EXPECT_EQ(shmget(c.key, 0, 0), -1) << "no segment was created";
        }
    }
}

TEST(SharedMemoryClsTest, CreateMakesOrReusesTheSegmentReadWrite) {
    key_t k = kxw::NewKey();
    CLSSharedMemory creator;
    char* p = static_cast<char*>(creator.CreateSheredMemory(k, 8192));
    ASSERT_NE(p, nullptr);
    int id = creator.getSharedMemory();
    struct Remover {
        int id;
        ~Remover() { shmctl(id, IPC_RMID, nullptr); }
    } remover{id};
    EXPECT_EQ(MappingPerms(p), "rw-s");
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, 8192u);
    EXPECT_EQ(ds.shm_perm.mode & 0777, 0666u);
    strcpy(p, "made");

    // No exclusive flag: a second create under the key attaches the same segment.
    CLSSharedMemory second;
    char* q = static_cast<char*>(second.CreateSheredMemory(k, 8192));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(second.getSharedMemory(), id);
    EXPECT_STREQ(q, "made");
}

TEST_F(SegmentFixture, FailedAttachLeavesTheObjectDetached) {
    // A segment far larger than the address space left under a lowered limit makes shmat fail
    // after the lookup succeeded.
    kxw::Segment big;
    std::string err;
    const size_t c_Big = 256u << 20;
    ASSERT_TRUE(big.Create(c_Big, 0600, &err)) << err;
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
    long pages = 0;
    {
        std::ifstream statm("/proc/self/statm");
        statm >> pages;
    }
    rlim_t used = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE);
    struct rlimit tight = old;
    tight.rlim_cur = used + (16u << 20);
    if (old.rlim_max != RLIM_INFINITY && tight.rlim_cur > old.rlim_max) GTEST_SKIP() << "hard limit too low";

    CLSSharedMemory shm;
    ASSERT_EQ(setrlimit(RLIMIT_AS, &tight), 0);
    void* p = shm.OpenSheredMemory(big.key());
    int savedErrno = shm.getErrorNo();
    ASSERT_EQ(setrlimit(RLIMIT_AS, &old), 0);

    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(shm.checkSharedMemory(), FALSE);
    EXPECT_EQ(savedErrno, ENOMEM);
    EXPECT_STREQ(shm.getErrorMsg(), c_OpenAttachText);
    EXPECT_EQ(shm.getSharedMemory(), big.id()) << "the lookup itself succeeded";
    // With room again the same object attaches.
    EXPECT_NE(shm.OpenSheredMemory(), nullptr);
}

}  // namespace
