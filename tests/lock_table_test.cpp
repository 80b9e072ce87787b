// The process-local lock table: set-up rules, lock-number bounds and real mutual exclusion.
#include <errno.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>

#include "compatible_function.h"

namespace {

// Each test starts from a table that was never set up, and leaves one: the set-up mutexes are
// destroyed and the count cleared (the library itself never tears the table down).
class LockTableTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }
    static void Reset() {
        for (int i = 0; i < mutexCount; ++i) pthread_mutex_destroy(&mutex[i]);
        mutexCount = 0;
    }
};

// True when another thread finds lock k taken.
bool HeldElsewhere(int k) {
    int rc = 0;
    std::thread probe([&] {
        rc = pthread_mutex_trylock(&mutex[k]);
        if (rc == 0) pthread_mutex_unlock(&mutex[k]);
    });
    probe.join();
    return rc == EBUSY;
}

TEST_F(LockTableTest, InitLockCountRange) {
    const struct {
        int mutexNum;
        int result;
        int count;
    } cases[] = {{0, -1, 0}, {-1, -1, 0}, {11, -1, 0}, {INT_MIN, -1, 0}, {1, 0, 1}, {3, 0, 3}, {10, 0, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mutexNum);
        Reset();
        EXPECT_EQ(initLock(c.mutexNum), c.result);
        EXPECT_EQ(mutexCount, c.count);
        for (int k = 0; k < c.count; ++k) {
            EXPECT_EQ(startLock(k), 0);
            EXPECT_EQ(endLock(k), 0);
        }
    }
}

TEST_F(LockTableTest, NotSetUpRefusesEveryNumber) {
    for (int k : {0, 1, 9, -1}) {
        EXPECT_EQ(startLock(k), -1) << k;
        EXPECT_EQ(endLock(k), -1) << k;
    }
    EXPECT_EQ(initLock(0), -1);
    EXPECT_EQ(startLock(0), -1) << "a refused initLock must leave the table not set up";
}

TEST_F(LockTableTest, SecondInitLockIsRefused) {
    ASSERT_EQ(initLock(3), 0);
    EXPECT_EQ(initLock(5), -2);
    EXPECT_EQ(initLock(0), -2);  // the set-up test comes before the range test
    EXPECT_EQ(mutexCount, 3);
    EXPECT_EQ(startLock(3), -1);
}

TEST_F(LockTableTest, BoundsAfterSetUp) {
    ASSERT_EQ(initLock(3), 0);
    for (int k : {-1, 3, 4, 10, INT_MIN, INT_MAX}) {
        EXPECT_EQ(startLock(k), -1) << k;
        EXPECT_EQ(endLock(k), -1) << k;
    }
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(startLock(k), 0) << k;
        EXPECT_TRUE(HeldElsewhere(k)) << k;
        ASSERT_EQ(endLock(k), 0) << k;
        EXPECT_FALSE(HeldElsewhere(k)) << k;
    }
}

TEST_F(LockTableTest, LocksAreIndependent) {
    ASSERT_EQ(initLock(3), 0);
    ASSERT_EQ(startLock(0), 0);
    EXPECT_FALSE(HeldElsewhere(1));
    EXPECT_FALSE(HeldElsewhere(2));
    EXPECT_EQ(endLock(0), 0);
}

TEST_F(LockTableTest, SecondThreadWaitsForTheRelease) {
    ASSERT_EQ(initLock(3), 0);
    ASSERT_EQ(startLock(0), 0);
    std::atomic<bool> released{false};
    std::atomic<bool> sawReleased{false};
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        EXPECT_EQ(startLock(0), 0);
        sawReleased = released.load();
        acquired = true;
        EXPECT_EQ(endLock(0), 0);
    });
    // Give the waiter every chance to get past startLock wrongly; it must not.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(acquired.load());
    released = true;
    EXPECT_EQ(endLock(0), 0);
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_TRUE(sawReleased.load()) << "the waiter held lock 0 before it was released";
}

}  // namespace
