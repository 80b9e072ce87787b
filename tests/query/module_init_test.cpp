// The module's one-time initialisation, in a process of its own per test (CTest runs each test
// separately): fetch before any query, a failed first attach followed by a repeated attach, and
// many threads racing the first query.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/shm.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KX_SHM0011.h"
#include "compatible_function.h"
#include "query/module_state.h"
#include "support/log_entries.h"
#include "support/segment_fixture.h"
#include "support/test_helpers.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

using kxt::Count;

kxw::Table SmallTable() {
    kxw::Table t;
    t.tblId = "T";
    t.columns = {{"C", 3}};
    t.rows = {{"abc"}};
    return t;
}

std::string PreWorldLog() {
    std::string path = "/tmp/kx_init_test_" + std::to_string(getpid()) + ".log";
    setenv("KX_LogFileName", path.c_str(), 1);
    setenv("KX_LogLevel", "1", 1);
    unlink(path.c_str());
    return path;
}

TEST(ModuleInit, FetchBeforeTheFirstQueryOnlyLogsTheLockErrors) {
    std::string log = PreWorldLog();
    std::vector<char> buf(8, 'k');
    KX_SHM0011_getData(buf.data());
    EXPECT_EQ(buf[0], 'k');
    std::string text = ReadFile(log);
    EXPECT_EQ(Count(text, "KX_SHM0011 排他制御開始エラー rc=-1\n"), 1u) << text;
    EXPECT_EQ(Count(text, "KX_SHM0011 排他制御終了エラー rc=-1\n"), 1u);
    unlink(log.c_str());
}

// A host that set up the lock table itself with one lock leaves locks 1 and 2 failing: the trace
// refresh and the group resolution write their start and end errors at the points where the lock
// calls stand, on the first query (which attaches the group) and on later ones alike.
TEST(ModuleInit, LockErrorsOfAHostLockTableWithTooFewLocksKeepTheirPlaces) {
    ASSERT_EQ(initLock(1), 0);
    kxt::TestWorld& world = kxt::TestWorld::Get();
    setenv("KX_LogLevel", "4", 1);
    ASSERT_TRUE(world.Publish({SmallTable()}, 4));
    const std::string start = "KX_SHM0011 排他制御開始エラー rc=-1", end = "KX_SHM0011 排他制御終了エラー rc=-1";
    const std::string walk = "KX_SHM0011 共有メモリ管理テーブル検索 s_ShmDef[0].ShmName=[G0] ShmName=[G0]";
    const std::string face = "KX_SHM0011 メモリグループ(ShmName)=G0 面フラグ(s_ShmDef->ShmFlg)=1";
    // The messages of one query up to the slot claim (the claim and fetch use lock 0, which works).
    auto resolution = [] {
        std::vector<std::string> texts = kxt::LogTexts(kxt::TestWorld::Get().ReadLog()), head;
        for (const std::string& t : texts) {
            if (t.find("テーブルデータ取得") != std::string::npos) break;
            head.push_back(t);
        }
        return head;
    };
    world.TruncateLog();
    EXPECT_EQ(kxt::Query({"", "T", "AllDataOutput"}).text, "C\nabc\n");
    char szBase[32];
    snprintf(szBase, sizeof szBase, "%lx", (unsigned long)kxq::c_SHMBaseArray_A[0].pBase);
    EXPECT_EQ(resolution(),
              (std::vector<std::string>{"KX_SHM0011 共有メモリ初期化開始 **** START ****",
                                        "KX_SHM0011 排他制御初期化エラー rc=-2",
                                        "KX_SHM0011 共有メモリ初期化終了 ****  END  ****", start, end,  // trace level
                                        "KX_SHM0011 共有メモリ管理テーブル検索 **** START ****", walk,
                                        start,  // attach tables: first attach
                                        "KX_SHM0011 共有メモリ管理テーブル検索 c_SHMBaseArray[0]=[0]",
                                        "KX_SHM0011 共有メモリグループアドレス取得 **** s_ShmDef[0].ShmName=[G0]", end,
                                        face, "KX_SHM0011 共有メモリ管理テーブル検索 ****  END  ****"}));
    for (int i = 0; i < 2; i++) {
        world.TruncateLog();
        EXPECT_EQ(kxt::Query({"", "T", "AllDataOutput"}).text, "C\nabc\n");
        EXPECT_EQ(resolution(),
                  (std::vector<std::string>{
                      start, end, "KX_SHM0011 共有メモリ管理テーブル検索 **** START ****", walk,
                      start,  // attach tables: group already attached
                      "KX_SHM0011 共有メモリ管理テーブル検索 c_SHMBaseArray[0]=[" + std::string(szBase) + "]", end,
                      face, "KX_SHM0011 共有メモリ管理テーブル検索 ****  END  ****"}));
    }
}

TEST(ModuleInit, FailedFirstAttachIsRetriedByTheNextQuery) {
    std::string log = PreWorldLog();
    if (shmget(4096, 0, 0) >= 0) GTEST_SKIP() << "a segment with key 4096 exists on this machine";
    setenv("KX_SHM1001_MEMORYID", "0x1000", 1);
    char block[3][256] = {"", "T", "AllDataOutput"};
    EXPECT_EQ(KX_SHM0011_logic(2, block), -10);
    std::string text = ReadFile(log);
    EXPECT_EQ(Count(text, "KX_SHM0011 共有メモリ初期化開始 **** START ****\n"), 1u) << text;
    EXPECT_EQ(Count(text, "KX_SHM0011 共有メモリ取得エラー **** ID = ( 4096 )\n"), 1u);
    EXPECT_EQ(Count(text, "初期化終了"), 0u);
    EXPECT_EQ(mutexCount, 3);

    // The world publishes a management segment and points the environment at it; the next query
    // attaches it without a second START and without setting up the locks again.
    kxt::TestWorld& world = kxt::TestWorld::Get();
    ASSERT_TRUE(world.Publish({SmallTable()}, 1));
    kxt::QueryResult r = kxt::Query({"", "T", "AllDataOutput"});
    EXPECT_EQ(r.text, "C\nabc\n");
    std::string after = ReadFile(log) + world.ReadLog();
    EXPECT_EQ(Count(after, "KX_SHM0011 共有メモリ初期化開始 **** START ****\n"), 1u);
    EXPECT_EQ(Count(after, "KX_SHM0011 共有メモリ初期化終了 ****  END  ****\n"), 1u) << after;
    EXPECT_EQ(initLock(3), -2);
    unlink(log.c_str());
}

TEST(ModuleInit, CallsThatWaitedForAFailedInitialisationReturnMinusElevenSilently) {
    if (kxq::initFlg != kxq::INIT_NONE) GTEST_SKIP() << "the module was initialised earlier in this process";
    std::string log = PreWorldLog();
    const key_t key = kxw::NewKey();  // drawn, never created: the attach fails
    if (shmget(key, 0, 0) >= 0) GTEST_SKIP() << "a segment with key " << key << " exists on this machine";
    setenv("KX_SHM1001_MEMORYID", std::to_string(key).c_str(), 1);
    const int c_Threads = 16;
    std::vector<int> rcs(c_Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < c_Threads; t++)
        threads.emplace_back([t, &rcs] {
            char block[3][256] = {"", "T", "AllDataOutput"};
            rcs[t] = KX_SHM0011_logic(2, block);
        });
    for (auto& th : threads) th.join();
    // Each call either attached (first initialisation or a repeated attach after a failure) and
    // failed with -10 and its message, or waited for one that failed: -11 without a message.
    size_t failedAttaches = 0;
    for (int rc : rcs) {
        EXPECT_TRUE(rc == -10 || rc == -11) << rc;
        failedAttaches += rc == -10;
    }
    std::string text = ReadFile(log);
    const std::string error = "KX_SHM0011 共有メモリ取得エラー **** ID = ( " + std::to_string(key) + " )\n";
    EXPECT_GE(failedAttaches, 1u);
    EXPECT_EQ(Count(text, error), failedAttaches) << text;
    EXPECT_EQ(Count(text, "KX_SHM0011 共有メモリ初期化開始 **** START ****\n"), 1u);
    EXPECT_EQ(Count(text, "\n"), 1 + failedAttaches) << text;  // nothing else was written
    unlink(log.c_str());
}

TEST(ModuleInit, ThreadsRacingTheFirstQueryInitialiseOnce) {
    kxt::TestWorld& world = kxt::TestWorld::Get();
    setenv("KX_LogLevel", "1", 1);
    ASSERT_TRUE(world.Publish({SmallTable()}, 1));
    const int c_Threads = 16;
    std::vector<std::string> texts(c_Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < c_Threads; t++)
        threads.emplace_back([t, &texts] { texts[t] = kxt::Query({"", "T", "AllDataOutput"}).text; });
    for (auto& th : threads) th.join();
    for (const std::string& s : texts) EXPECT_EQ(s, "C\nabc\n");
    std::string log = world.ReadLog();
    EXPECT_EQ(Count(log, "共有メモリ初期化開始 **** START ****"), 1u) << log;
    EXPECT_EQ(Count(log, "共有メモリ初期化終了 ****  END  ****"), 1u);
    EXPECT_EQ(Count(log, "排他制御"), 0u);
}

}  // namespace
