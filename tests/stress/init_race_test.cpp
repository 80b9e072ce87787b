// Sixteen threads start their first query at the same moment, in a fresh process each round
// (death-test style: the test binary runs again for every round). Exactly one of them initialises:
// one START and one END line, the lock table set up once, the management segment attached once.
// When the segment is missing, every racing query fails with -10 (the one that tried) or -11 (one
// that waited for it), only the -10s write a message, and once the segment exists all go on.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KX_SHM0011.h"
#include "compatible_function.h"
#include "query/module_state.h"
#include "query/result_slots.h"
#include "support/segment_fixture.h"
#include "support/test_helpers.h"

namespace {

using kxt::Count;
using kxt::FreeKey;
using kxt::Padded;
using kxt::TestWorld;

const int c_Threads = 16;
const int c_Rounds = 8;

unsigned long Attachments(key_t key) {
    struct shmid_ds ds;
    int id = shmget(key, 0, 0);
    return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 ? (unsigned long)ds.shm_nattch : 0;
}

// Every thread's first query, released together.
std::vector<kxt::QueryResult> Race() {
    std::vector<kxt::QueryResult> results(c_Threads);
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c_Threads; ++t) {
        threads.emplace_back([t, &ready, &results] {
            ready.fetch_add(1);
            while (ready.load() < c_Threads) std::this_thread::yield();
            results[t] = kxt::Query({"", "IR_T", "AllDataOutput"});
        });
    }
    for (auto& th : threads) th.join();
    return results;
}

[[noreturn]] void RaceCase(bool segmentMissing) {
    std::string why;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) why += what + "\n";
    };
    TestWorld& w = TestWorld::Get();
    kxw::Table t;
    t.tblId = "IR_T";
    t.columns = {{"C", 3}};
    t.rows = {{"abc"}};
    check(w.Publish({t}, 0), "publish");
    setenv("KX_LogLevel", "1", 1);
    const std::string text = "C\nabc\n";
    const unsigned long attachedBefore = Attachments(w.ManagementKey());
    if (segmentMissing) {
        const key_t missing = FreeKey();
        setenv("KX_SHM1001_MEMORYID", std::to_string(missing).c_str(), 1);
        int tried = 0;
        for (const kxt::QueryResult& r : Race()) {
            check(r.rc == -10 || r.rc == -11, "a racing query gave " + std::to_string(r.rc));
            check(!r.fetched, "a slot is held after a failed initialisation");
            tried += r.rc == -10;
        }
        check(tried >= 1, "no query tried the attach");
        const std::string log = w.ReadLog();
        check(Count(log, "KX_SHM0011 共有メモリ取得エラー **** ID = ( " + std::to_string(missing) + " )\n") ==
                  (size_t)tried,
              "one message per -10 and none for -11: " + log);
        check(Count(log, "共有メモリ初期化開始 **** START ****") == 1, "START lines: " + log);
        setenv("KX_SHM1001_MEMORYID", std::to_string(w.ManagementKey()).c_str(), 1);
    }
    for (const kxt::QueryResult& r : Race())
        check(r.rc == (int)text.size() && r.text == text,
              "a racing query gave " + std::to_string(r.rc) + ": " + r.text);
    const std::string log = w.ReadLog();
    check(Count(log, "共有メモリ初期化開始 **** START ****") == 1, "START lines: " + log);
    check(Count(log, "共有メモリ初期化終了 ****  END  ****") == 1, "END lines: " + log);
    check(Count(log, "排他制御") == 0, "a lock error (a second initLock?): " + log);
    check(mutexCount == 3, "lock table of " + std::to_string(mutexCount));
    check(Attachments(w.ManagementKey()) == attachedBefore + 1, "the management segment is not attached once");
    check(kxq::SlotsHeld() == 0, "slots still held");
    fprintf(stderr, "%s", why.c_str());
    exit(why.empty() ? 0 : 1);
}

TEST(InitRace, SixteenFirstQueriesInitialiseOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < c_Rounds; ++round)
        EXPECT_EXIT(RaceCase(false), ::testing::ExitedWithCode(0), "") << "round " << round;
}

TEST(InitRace, SixteenFirstQueriesOnAMissingSegmentFailThenRecover) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (int round = 0; round < c_Rounds; ++round)
        EXPECT_EXIT(RaceCase(true), ::testing::ExitedWithCode(0), "") << "round " << round;
}

}  // namespace
