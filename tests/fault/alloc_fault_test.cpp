// Every allocation the library makes fails in turn: the call gives its defined result, writes its
// message, leaves behind no block that it allocated, and the next call works again.
//
// A scenario is run once with nothing failing, to list its allocation calls (the list itself is
// checked: a query makes no allocation that the design does not name), then once for each call with
// that call failing. The first initialisation happens once per process, so its allocations are
// failed in fresh processes (death-test style: the test binary runs again for each case).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "KX_SHM0011.h"
#include "KX_SHMCOM.h"
#include "alloc_injector.h"
#include "query/module_state.h"
#include "query/result_slots.h"
#include "support/segment_fixture.h"
#include "support/test_helpers.h"

namespace {

using kxt::Padded;
using kxt::TestWorld;

long g_faultsInjected = 0;

struct Outcome {
    int rc = 0;
    bool fetched = false;
    std::string text;
};

// A parameter block built before the armed window, so the test's own allocations stay outside it.
struct Block {
    std::vector<char> rows;
    int prmNum;
};
Block MakeBlock(const std::vector<std::string>& rows) {
    Block b{std::vector<char>(rows.size() * KX_PRM_ROW_SIZE, 0), (int)rows.size() - 1};
    for (size_t i = 0; i < rows.size(); ++i) memcpy(&b.rows[i * KX_PRM_ROW_SIZE], rows[i].data(), rows[i].size());
    return b;
}

// The library's calls, armed; a scenario's calls share one count.
int Logic(Block& b) {
    fault::Resume();
    int rc = KX_SHM0011_logic(b.prmNum, reinterpret_cast<char(*)[256]>(b.rows.data()));
    fault::Disarm();
    return rc;
}
Outcome Fetch(int rc, size_t capacity = 16u << 20) {
    std::vector<char> buf(rc > 0 ? (size_t)rc + 1 : capacity, 0);
    buf[0] = '\x7f';
    fault::Resume();
    KX_SHM0011_getData(buf.data());
    fault::Disarm();
    Outcome o;
    o.rc = rc;
    o.fetched = buf[0] != '\x7f';
    if (o.fetched) o.text.assign(buf.data(), strnlen(buf.data(), buf.size()));
    return o;
}
Outcome LogicAndFetch(Block& b) { return Fetch(Logic(b)); }

std::string Describe(const fault::Site& s) { return std::string(1, s.kind) + std::to_string(s.size); }

std::string SiteList(int n) {
    std::string list;
    for (int i = 0; i < n; ++i) list += (i ? " " : "") + Describe(fault::SiteAt(i));
    return list;
}

// The list of calls against the expected one: blank-separated "m3072000" (a malloc of exactly that
// many bytes) or "m>4096" (a malloc of more); 'c' and 'r' for calloc and realloc.
bool SitesMatch(int n, const std::string& expected) {
    std::vector<std::string> want;
    for (size_t p = 0; p < expected.size();) {
        size_t e = expected.find(' ', p);
        if (e == std::string::npos) e = expected.size();
        want.push_back(expected.substr(p, e - p));
        p = e + 1;
    }
    if ((int)want.size() != n) return false;
    for (int i = 0; i < n; ++i) {
        const fault::Site& s = fault::SiteAt(i);
        const std::string& w = want[(size_t)i];
        if (w.empty() || w[0] != s.kind) return false;
        if (w.size() > 1 && w[1] == '>') {
            if (s.size <= std::stoul(w.substr(2))) return false;
        } else if (std::to_string(s.size) != w.substr(1)) {
            return false;
        }
    }
    return true;
}

using kxt::Count;

// prepare puts the world in the scenario's starting state; run makes the armed calls and returns
// what the host saw; cleanup frees what the scenario holds on purpose (held slots).
struct Scenario {
    std::function<void()> prepare;
    std::function<Outcome()> run;
    std::function<void()> cleanup;
};

using Judge =
    std::function<void(const fault::Site& site, const Outcome& failed, const Outcome& normal, const std::string& log)>;

// Runs the scenario with nothing failing and checks its allocation list, then fails each call in
// turn. After each failing run (and its clean-up) no block allocated in the armed window may be
// left; the run after it, with nothing failing, must give the normal outcome again.
void FailEachInTurn(Scenario& s, const std::string& expectedSites, const Judge& judge) {
    TestWorld& w = TestWorld::Get();
    s.prepare();
    fault::Arm(0);
    fault::Disarm();
    const Outcome normal = s.run();
    const int n = fault::Calls();
    ASSERT_TRUE(SitesMatch(n, expectedSites)) << "allocations: " << SiteList(n) << "\nexpected:    " << expectedSites;
    std::vector<fault::Site> sites(n);
    for (int i = 0; i < n; ++i) sites[i] = fault::SiteAt(i);
    s.cleanup();
    ASSERT_EQ(fault::LiveCount(), 0) << "the run without failures left blocks behind";

    for (int k = 1; k <= n; ++k) {
        SCOPED_TRACE("failing allocation " + std::to_string(k) + ": " + Describe(sites[k - 1]));
        s.prepare();
        w.TruncateLog();
        fault::Arm(k);
        fault::Disarm();
        Outcome failed = s.run();
        EXPECT_TRUE(fault::Injected());
        ++g_faultsInjected;
        // The call that failed, as this run made it (a grown table asks for more than the first run).
        const fault::Site site = fault::SiteAt(k - 1);
        EXPECT_EQ(site.kind, sites[k - 1].kind);
        judge(site, failed, normal, w.ReadLog());
        s.cleanup();
        EXPECT_EQ(fault::LiveCount(), 0) << "a block allocated by the failing call stays allocated";
        fault::ForgetLive();

        s.prepare();
        fault::Arm(0);
        fault::Disarm();
        Outcome again = s.run();
        EXPECT_EQ(again.rc, normal.rc) << "the call after the failure";
        EXPECT_TRUE(again.text == normal.text) << "the call after the failure";
        s.cleanup();
    }
}

kxw::Table SmallTable() {
    kxw::Table t;
    t.tblId = "AF_SMALL";
    t.columns = {{"CODE", 4}, {"NAME", 6}};
    t.rows = {{"A01", "PEN"}, {"A02", "INK"}};
    return t;
}

// One 1,000-byte column, 3,500 rows: a text of 3,503,505 bytes, which passes half of the first
// buffer and half of the second, so the buffer is replaced twice (6,144,000 and 12,288,000 bytes).
kxw::Table BigTable() {
    kxw::Table t;
    t.tblId = "AF_BIG";
    t.columns = {{"V", 1000}};
    t.patterns = {kxw::MakePattern("EVERY", "V != ?", {"v"})};  // a full scan that accepts every row
    for (int i = 0; i < 3500; ++i) t.rows.push_back({std::string(999, (char)('a' + i % 26))});
    return t;
}

// A numeric column whose stored text is longer than the conversion's stack copy.
kxw::Table LongNumberTable() {
    kxw::Table t;
    t.tblId = "AF_NUM";
    t.columns = {{"N", 1600}};
    t.rows = {{"1" + std::string(1500, ' ')}, {"7" + std::string(1500, ' ')}};
    kxw::Pattern p;
    p.name = "BIG_N";
    p.condition = "N@ > ?";
    p.params = {"min"};
    t.patterns = {p};
    return t;
}

class AllocFault : public ::testing::Test {
protected:
    void SetUp() override {
        TestWorld& w = TestWorld::Get();
        ASSERT_TRUE(w.Publish({SmallTable(), BigTable(), LongNumberTable()}, 0));
        // Initialised and warmed up (thread id, time zone) before anything is armed. A query that
        // writes no message needs no local time, so the zone data is loaded here.
        tzset();
        Block b = MakeBlock({"", "AF_SMALL", "AllDataOutput"});
        ASSERT_GT(LogicAndFetch(b).rc, 0);
        ASSERT_EQ(kxq::SlotsHeld(), 0);
        fault::ForgetLive();
    }
    void TearDown() override {
        printf("allocation faults injected by this test: %ld\n", g_faultsInjected);
        g_faultsInjected = 0;
    }
};

TEST_F(AllocFault, FirstResultBufferFailsWithMinus15AndHoldsNoSlot) {
    Block b = MakeBlock({"", "AF_SMALL", "AllDataOutput"});
    Scenario s{[] {}, [&] { return LogicAndFetch(b); }, [] {}};
    FailEachInTurn(s, "m3072000", [](const fault::Site&, const Outcome& o, const Outcome&, const std::string& log) {
        EXPECT_EQ(o.rc, -15);
        EXPECT_FALSE(o.fetched) << "no slot may be held after -15";
        EXPECT_EQ(Count(log, "KX_SHM0011 結果領域確保エラー size=3072000 ****\n"), 1u) << log;
    });
}

TEST_F(AllocFault, SlotTableGrowthFailsWithMinus15AndKeepsTheTable) {
    // Every slot of the table is held by this thread, so the claim must grow the table: its buffer
    // first, then the growth. Each successful run leaves the table 100 slots larger; the next
    // round fills it again.
    Block holder = MakeBlock({"", "AF_SMALL", "AllDataOutput"});
    Block b = MakeBlock({"", "AF_SMALL", "AllDataOutput"});
    int filled = 0;
    auto prepare = [&] {
        filled = kxq::SlotTableSize();
        for (int i = 0; i < filled; ++i)
            ASSERT_GT(KX_SHM0011_logic(holder.prmNum, reinterpret_cast<char(*)[256]>(holder.rows.data())), 0);
    };
    auto run = [&] {
        Outcome o;
        o.rc = Logic(b);
        return o;
    };
    // A block of slots, once added, is kept for good: it is not a block left behind.
    auto cleanup = [] {
        while (kxq::SlotsHeld() > 0) Fetch(0);
        for (int b = 0; b < kxq::SlotBlockCount(); ++b) fault::Untrack(kxq::SlotBlockAllocation(b));
    };
    Scenario s{prepare, run, cleanup};
    FailEachInTurn(
        s, "m3072000 c>0", [&](const fault::Site& site, const Outcome& o, const Outcome&, const std::string& log) {
            EXPECT_EQ(o.rc, -15);
            EXPECT_EQ(kxq::SlotsHeld(), filled) << "the failing claim took a slot";
            EXPECT_EQ(kxq::SlotTableSize(), filled) << "the failing claim changed the table";
            if (site.kind == 'c') {
                EXPECT_EQ(site.size, kxq::SlotBlockBytes());
                EXPECT_EQ(Count(log, "KX_SHM0011 スレッド管理テーブル拡張エラー ThrdNum=" + std::to_string(filled) +
                                         " ****\n"),
                          1u)
                    << log;
            } else {
                EXPECT_EQ(Count(log, "KX_SHM0011 結果領域確保エラー size=3072000 ****\n"), 1u) << log;
            }
        });
}

TEST_F(AllocFault, ResultGrowthFailsWithMinus6AndKeepsTheTextSoFar) {
    // A full scan that accepts every row: the buffer grows by doubling as the rows come.
    Block b = MakeBlock({"", "AF_BIG", "EVERY", "v", "#"});
    Scenario s{[] {}, [&] { return LogicAndFetch(b); }, [] {}};
    FailEachInTurn(s, "m3072000 r6144000 r12288000",
                   [](const fault::Site& site, const Outcome& o, const Outcome& normal, const std::string& log) {
                       if (site.size == 3072000) {
                           EXPECT_EQ(o.rc, -15);
                           return;
                       }
                       EXPECT_EQ(o.rc, -6);
                       ASSERT_TRUE(o.fetched);
                       // The old buffer keeps every row appended so far, the one that passed half of
                       // it included: more than a quarter of the size that could not be had.
                       EXPECT_GT(o.text.size(), site.size / 4);
                       EXPECT_LT(o.text.size(), normal.text.size());
                       EXPECT_TRUE(normal.text.compare(0, o.text.size(), o.text) == 0) << "not a prefix of the text";
                       EXPECT_EQ(o.text.back(), '\n');
                       EXPECT_EQ(Count(log, "realloc エラー発生!! DATA[V\n"), 1u);
                   });
}

TEST_F(AllocFault, AllRowsTakeTheirWholeBufferAtOnceAndGrowStepByStepWithoutIt) {
    // Every row of the table is known in advance: the buffer that doubling would reach is taken in
    // one allocation. When it cannot be had, the rows grow the buffer step by step, as a scan does.
    Block b = MakeBlock({"", "AF_BIG", "AllDataOutput"});
    Scenario s{[] {}, [&] { return LogicAndFetch(b); }, [] {}};
    FailEachInTurn(s, "m3072000 m12288000",
                   [](const fault::Site& site, const Outcome& o, const Outcome& normal, const std::string& log) {
                       if (site.size == 3072000) {
                           EXPECT_EQ(o.rc, -15);
                           return;
                       }
                       EXPECT_EQ(o.rc, normal.rc);
                       EXPECT_TRUE(o.text == normal.text);
                       EXPECT_EQ(Count(log, "realloc"), 0u) << log;
                   });
}

TEST_F(AllocFault, ResultLogCopyAndLongLogLineFailWithoutChangingTheResult) {
    // With trace level 1 the report logs a copy of the text (with blanks for fill bytes) in one
    // line longer than the writer's stack buffer.
    TestWorld& w = TestWorld::Get();
    kxw::Table t;
    t.tblId = "AF_LOG";
    t.columns = {{"V", 100}};
    for (int i = 0; i < 60; ++i) t.rows.push_back({std::string(50, 'x')});
    ASSERT_TRUE(w.Publish({t}, 1));
    Block b = MakeBlock({"", "AF_LOG", "AllDataOutput"});
    const int rc = 2 + 60 * 101;
    const std::string copySite = "m" + std::to_string(rc + 1);
    Scenario s{[] {}, [&] { return LogicAndFetch(b); }, [] {}};
    FailEachInTurn(s, "m3072000 " + copySite + " m>4096",
                   [&](const fault::Site& site, const Outcome& o, const Outcome& normal, const std::string& log) {
                       if (site.size == 3072000) {
                           EXPECT_EQ(o.rc, -15);
                           return;
                       }
                       EXPECT_EQ(o.rc, normal.rc);
                       EXPECT_TRUE(o.text == normal.text);
                       if (Describe(site) == copySite) {
                           EXPECT_EQ(Count(log, "[0060] 件"), 0u) << "the report is left out without its copy";
                       } else {
                           // The line is cut to the stack buffer, and still ends with its newline.
                           size_t at = log.find("[0060] 件\n");
                           ASSERT_NE(at, std::string::npos) << log;
                           size_t start = log.rfind('\n', at);
                           size_t end = log.find('\n', at + strlen("[0060] 件\n"));
                           start = start == std::string::npos ? 0 : start + 1;
                           ASSERT_NE(end, std::string::npos);
                           EXPECT_LE(end + 1 - start, 4096u);
                       }
                   });
    w.SetTraceLevel(0);
}

TEST_F(AllocFault, LongNumericFieldFallsBackToItsFirstBytes) {
    // Each of the two records converts a 1,501-byte stored text through a heap copy; without it the
    // first 1,023 bytes are converted, which here read the same number.
    Block b = MakeBlock({"", "AF_NUM", "BIG_N", "min", "3"});
    Scenario s{[] {}, [&] { return LogicAndFetch(b); }, [] {}};
    FailEachInTurn(s, "m3072000 m1502 m1502",
                   [](const fault::Site& site, const Outcome& o, const Outcome& normal, const std::string&) {
                       if (site.size == 3072000) {
                           EXPECT_EQ(o.rc, -15);
                           return;
                       }
                       EXPECT_EQ(o.rc, normal.rc);
                       EXPECT_TRUE(o.text == normal.text);
                   });
}

TEST_F(AllocFault, LongEnvironmentNameInTheLogPathIsReadAsUnset) {
    // "$(NAME)" with a 300-byte name is looked up through a heap copy of the name whenever a call
    // builds its log path: when its first message is written (here the -2 line, after the slot's
    // buffer); the fetch writes nothing and builds none.
    TestWorld& w = TestWorld::Get();
    const std::string name = "KX_AF_" + std::string(300, 'N');
    setenv(name.c_str(), "", 1);
    const std::string saved = getenv("KX_LogFileName");
    setenv("KX_LogFileName", ("$(" + name + ")" + w.LogPath()).c_str(), 1);
    Block b = MakeBlock({"", "AF_SMALL", "NOPE"});  // -2: one level-0 line in the log
    Scenario s{[] {}, [&] { return LogicAndFetch(b); }, [] {}};
    FailEachInTurn(s, "m3072000 m307",
                   [](const fault::Site& site, const Outcome& o, const Outcome& normal, const std::string& log) {
                       if (site.size == 3072000) {
                           EXPECT_EQ(o.rc, -15);
                           return;
                       }
                       EXPECT_EQ(o.rc, normal.rc);
                       EXPECT_EQ(o.fetched, normal.fetched);
                       EXPECT_EQ(Count(log, "AccessPtn = [NOPE] 不正!!"), 1u) << "the log path changed";
                   });
    setenv("KX_LogFileName", saved.c_str(), 1);
    unsetenv(name.c_str());
}

// ---- The first initialisation, in fresh processes ----

// Runs in a fresh process: fails allocation k (0: none) of the first query, checks what the
// failing query and the next one give, and exits 0 when all holds (else prints why and exits 1).
[[noreturn]] void FirstQueryCase(int k, const char* expectedSites) {
    std::string why;
    auto fail = [&](const std::string& what) { why += what + "\n"; };
    TestWorld& w = TestWorld::Get();
    if (!w.Publish({SmallTable()}, 0)) fail("publish failed");
    setenv("KX_LogLevel", "1", 1);
    // Warm-up without initialising: a fetch before the first query only logs two lock errors.
    std::vector<char> buf(8, 'x');
    KX_SHM0011_getData(buf.data());
    if (kxq::initFlg != kxq::INIT_NONE) fail("the process is not fresh");
    Block b = MakeBlock({"", "AF_SMALL", "AllDataOutput"});
    fault::Arm(k);
    fault::Disarm();
    Outcome o = LogicAndFetch(b);
    const int calls = fault::Calls();
    const std::string sites = SiteList(calls);
    const std::string log = w.ReadLog();
    const int live = fault::LiveCount();
    fault::ForgetLive();
    if (k == 0 && !SitesMatch(calls, expectedSites)) fail("allocations: " + sites);
    const fault::Site site = k > 0 ? fault::SiteAt(k - 1) : fault::Site{'-', 0};
    if (k == 0) {
        if (o.rc <= 0) fail("the first query gave " + std::to_string(o.rc));
    } else if (site.kind == 'c') {
        // An attach table or the slot table: nothing stays allocated and the state returns to 0.
        if (o.rc != -15 || o.fetched) fail("table allocation: rc " + std::to_string(o.rc));
        if (live != 0) fail(std::to_string(live) + " blocks left by the failed initialisation");
        if (Count(log, "KX_SHM0011 共有メモリ初期化エラー (管理テーブル確保失敗) ****\n") != 1)
            fail("no message: " + log);
        if (kxq::initFlg != kxq::INIT_NONE) fail("state after the failure: " + std::to_string(kxq::initFlg));
    } else {
        // The result buffer: the initialisation stands (its three tables are kept for good).
        if (o.rc != -15 || o.fetched) fail("result buffer: rc " + std::to_string(o.rc));
        if (live != 3) fail(std::to_string(live) + " blocks live; the three tables were expected");
        if (kxq::initFlg != kxq::INIT_READY) fail("not ready after the buffer failure");
    }
    Outcome next = LogicAndFetch(b);
    if (next.rc <= 0 || next.text != "CODE\tNAME\n" + Padded("A01", 4) + "\t" + Padded("PEN", 6) + "\n" +
                                         Padded("A02", 4) + "\t" + Padded("INK", 6) + "\n")
        fail("the query after the failure gave " + std::to_string(next.rc) + ": " + next.text);
    const std::string all = w.ReadLog();
    const size_t starts = (site.kind == 'c') ? 2u : 1u;  // a failed first initialisation runs again
    if (Count(all, "共有メモリ初期化開始 **** START ****") != starts) fail("START lines: " + all);
    if (Count(all, "共有メモリ初期化終了 ****  END  ****") != 1) fail("END lines: " + all);
    if (kxq::SlotsHeld() != 0) fail("slots still held");
    fprintf(stderr, "%s", why.c_str());
    exit(why.empty() ? 0 : 1);
}

TEST(AllocFaultInit, EachAllocationOfTheFirstInitialisationFailsInTurn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Attach table A, attach table B (100 addresses and sizes each), the first block of 100 slots,
    // then the query's first result buffer.
    const std::string sites = "c1600 c1600 c" + std::to_string(kxq::SlotBlockBytes()) + " m3072000";
    EXPECT_EXIT(FirstQueryCase(0, sites.c_str()), ::testing::ExitedWithCode(0), "") << "without failures";
    for (int k = 1; k <= 4; ++k)
        EXPECT_EXIT(FirstQueryCase(k, sites.c_str()), ::testing::ExitedWithCode(0), "")
            << "allocation " << k << " failing";
    printf("allocation faults injected by this test: 4\n");
}

}  // namespace
