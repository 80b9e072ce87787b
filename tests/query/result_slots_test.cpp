// The slot table seen through the claim's level-4 line "ThreadId[index]=tid": growth by 100 takes
// the first new index and the next claim the one after it; a slot freed by a fetch is the lowest
// free one and is taken by the next claim of any thread. A thread's fetches follow its queries
// even when its later query took a lower slot, and the slots of a thread that ends are freed, so
// a later thread under the same kernel id is served nothing. Free slots in different words of the
// occupancy bitmap and blocks of the table are found lowest first.
#include "query/result_slots.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KX_SHM0011.h"
#include "support/log_entries.h"
#include "support/segment_fixture.h"

namespace {

using kxt::TestWorld;

// The slot index and thread id of the one claim in the log ("" when there is none or several).
std::string ClaimInLog() {
    std::string found;
    int n = 0;
    for (const std::string& t : kxt::LogTexts(TestWorld::Get().ReadLog())) {
        const std::string head = "KX_SHM0011 ThreadId[";
        if (t.rfind(head, 0) != 0) continue;
        n++;
        found = t.substr(head.size(), t.find(" arrOut") - head.size());
    }
    return n == 1 ? found : "";
}

std::string Tid() { return std::to_string(atoi(kxt::PrintedThreadId().c_str())); }

TEST(ResultSlots, GrowthTakesTheFirstNewIndexAndAFreedSlotIsTakenFirst) {
    kxw::Table t;
    t.tblId = "T";
    t.columns = {{"C", 1}};
    t.rows = {{"x"}};
    ASSERT_TRUE(TestWorld::Get().Publish({t}));
    ASSERT_EQ(kxq::SlotsHeld(), 0);
    const int size = kxq::SlotTableSize();  // 100 in a fresh process; the table never shrinks
    for (int i = 0; i < size; i++) ASSERT_EQ(kxt::QueryNoFetch({"", "T", "AllDataOutput"}), 4);
    EXPECT_EQ(kxq::SlotTableSize(), size);

    TestWorld::Get().SetTraceLevel(4);
    TestWorld::Get().TruncateLog();
    EXPECT_EQ(kxt::QueryNoFetch({"", "T", "AllDataOutput"}), 4);
    EXPECT_EQ(ClaimInLog(), std::to_string(size) + "]=" + Tid());
    EXPECT_EQ(kxq::SlotTableSize(), size + 100);
    TestWorld::Get().TruncateLog();
    EXPECT_EQ(kxt::QueryNoFetch({"", "T", "AllDataOutput"}), 4);
    EXPECT_EQ(ClaimInLog(), std::to_string(size + 1) + "]=" + Tid());

    // This thread's fetch frees index 0, the lowest slot it holds; another thread's claim takes it.
    EXPECT_EQ(kxt::FetchOnly().text, "C\nx\n");
    TestWorld::Get().TruncateLog();
    std::string otherTid, otherText;
    std::thread other([&] {
        otherTid = Tid();
        otherText = kxt::Query({"", "T", "AllDataOutput"}).text;
    });
    other.join();
    EXPECT_EQ(ClaimInLog(), "0]=" + otherTid);
    EXPECT_EQ(otherText, "C\nx\n");

    TestWorld::Get().SetTraceLevel(0);
    for (int i = 0; i < size + 1; i++) ASSERT_EQ(kxt::FetchOnly().text, "C\nx\n");
    EXPECT_FALSE(kxt::FetchOnly().fetched);
    EXPECT_EQ(kxq::SlotsHeld(), 0);
    EXPECT_EQ(kxq::SlotTableSize(), size + 100);
}

// A table whose pattern BY_CODE gives each code its own text.
kxw::Table CodeTable() {
    kxw::Table t;
    t.tblId = "RS_CODES";
    t.columns = {{"CODE", 3}};
    t.rows = {{"A"}, {"B"}, {"C"}};
    t.patterns = {kxw::MakePattern("BY_CODE", "CODE = ?", {"code"})};
    return t;
}
int Hold(const std::string& code) { return kxt::QueryNoFetch({"", "RS_CODES", "BY_CODE", "code", code}); }
std::string TextOf(const std::string& code) { return "CODE\n" + kxt::Padded(code, 3) + "\n"; }

// Runs steps on a thread of its own, one at a time, when asked; the thread lives until destroyed.
class Helper {
public:
    Helper() : m_thread([this] { Loop(); }) {}
    ~Helper() {
        Run(nullptr);
        m_thread.join();
    }
    // Runs step on the helper thread and returns when it is done (a null step ends the thread).
    void Run(void (*step)()) {
        m_step.store(step);
        m_pending.store(true);
        while (m_pending.load()) std::this_thread::yield();
    }

private:
    void Loop() {
        for (;;) {
            while (!m_pending.load()) std::this_thread::yield();
            void (*step)() = m_step.load();
            if (step) step();
            m_pending.store(false);
            if (!step) return;
        }
    }
    std::atomic<void (*)()> m_step{nullptr};
    std::atomic<bool> m_pending{false};
    std::thread m_thread;
};

TEST(ResultSlots, FetchesFollowTheQueriesWhenALaterQueryTakesALowerSlot) {
    ASSERT_TRUE(TestWorld::Get().Publish({CodeTable()}));
    ASSERT_EQ(kxq::SlotsHeld(), 0);
    Helper other;
    other.Run([] { ASSERT_GT(Hold("A"), 0); });  // slot 0
    ASSERT_GT(Hold("B"), 0);                     // slot 1
    other.Run([] { EXPECT_EQ(kxt::FetchOnly().text, TextOf("A")); });
    ASSERT_GT(Hold("C"), 0);  // slot 0 again, the lowest free one
    EXPECT_EQ(kxq::SlotsHeld(), 2);
    EXPECT_EQ(kxq::NextHeldSlot(), 1) << "the older query's slot comes first";
    EXPECT_EQ(kxt::FetchOnly().text, TextOf("B"));
    EXPECT_EQ(kxt::FetchOnly().text, TextOf("C"));
    EXPECT_FALSE(kxt::FetchOnly().fetched);
}

// Free slots in different words of the occupancy bitmap (64 slots a word) and on both sides of a
// growth: with word 0 full a claim takes the free bit in word 1; once a lower one is free again it
// is taken first, then the one in the second block, then the first never-used index.
int s_iHelperSlot = -2;  // a helper's oldest held slot, as it saw it

TEST(ResultSlots, TheLowestFreeIndexIsFoundAcrossBitmapWordsAndBlocks) {
    ASSERT_TRUE(TestWorld::Get().Publish({CodeTable()}));
    ASSERT_EQ(kxq::SlotsHeld(), 0);
    Helper a, b;
    auto holdOnMain = [](int n) {
        for (int i = 0; i < n; i++) ASSERT_GT(Hold("A"), 0);
    };
    holdOnMain(63);  // 0 .. 62
    b.Run([] {
        ASSERT_GT(Hold("B"), 0);
        s_iHelperSlot = kxq::NextHeldSlot();
    });
    EXPECT_EQ(s_iHelperSlot, 63);  // last bit of word 0
    a.Run([] {
        ASSERT_GT(Hold("C"), 0);
        s_iHelperSlot = kxq::NextHeldSlot();
    });
    EXPECT_EQ(s_iHelperSlot, 64);            // first bit of word 1
    holdOnMain(65);                          // 65 .. 129, past the first block
    a.Run([] { ASSERT_GT(Hold("C"), 0); });  // 130, word 2 of the second block
    holdOnMain(11);                          // 131 .. 141
    EXPECT_GE(kxq::SlotTableSize(), 200);
    EXPECT_EQ(kxq::SlotsHeld(), 142);

    auto claimOnMain = [](const std::string& code) {
        TestWorld::Get().SetTraceLevel(4);
        TestWorld::Get().TruncateLog();
        EXPECT_GT(Hold(code), 0);
        TestWorld::Get().SetTraceLevel(0);
        return ClaimInLog();
    };
    a.Run([] {
        EXPECT_EQ(kxt::FetchOnly().text, TextOf("C"));  // frees 64
        s_iHelperSlot = kxq::NextHeldSlot();
    });
    EXPECT_EQ(s_iHelperSlot, 130);
    EXPECT_EQ(claimOnMain("B"), "64]=" + Tid());
    b.Run([] { EXPECT_EQ(kxt::FetchOnly().text, TextOf("B")); });  // frees 63
    a.Run([] { EXPECT_EQ(kxt::FetchOnly().text, TextOf("C")); });  // frees 130
    EXPECT_EQ(claimOnMain("B"), "63]=" + Tid());
    EXPECT_EQ(claimOnMain("B"), "130]=" + Tid());
    EXPECT_EQ(claimOnMain("C"), "142]=" + Tid());

    // This thread's texts come back in the order of its queries, whatever indexes they took.
    for (int i = 0; i < 139; i++) ASSERT_EQ(kxt::FetchOnly().text, TextOf("A")) << i;
    for (const char* code : {"B", "B", "B", "C"}) EXPECT_EQ(kxt::FetchOnly().text, TextOf(code));
    EXPECT_FALSE(kxt::FetchOnly().fetched);
    EXPECT_EQ(kxq::SlotsHeld(), 0);
}

// ---- Slots of threads that end ----

enum class End { Return, Exit, Cancel };
struct Ending {
    End how;
    std::atomic<bool> holding{false};
};

__attribute__((noinline)) void HoldThree() {
    for (const char* code : {"A", "B", "C"}) Hold(code);
}

// A cancelled thread unwinds without the address sanitizer's frame epilogues, and the sanitizer's
// own thread teardown then reuses that stack: so this frame keeps no poisoned locals, and the
// queries run in a frame that returns normally.
__attribute__((no_sanitize("address"))) void* HoldThreeAndEnd(void* p) {
    Ending& e = *static_cast<Ending*>(p);
    HoldThree();
    e.holding.store(true);
    if (e.how == End::Exit) pthread_exit(nullptr);
    if (e.how == End::Cancel)
        for (;;) pause();  // a cancellation point
    return nullptr;
}

TEST(ResultSlots, AThreadThatReturnsExitsOrIsCancelledLeavesNoSlotHeld) {
    ASSERT_TRUE(TestWorld::Get().Publish({CodeTable()}));
    const struct {
        const char* what;
        End how;
    } cases[] = {{"returns", End::Return}, {"calls pthread_exit", End::Exit}, {"is cancelled", End::Cancel}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Ending e;
        e.how = c.how;
        pthread_t th;
        ASSERT_EQ(pthread_create(&th, nullptr, HoldThreeAndEnd, &e), 0);
        if (c.how == End::Cancel) {
            while (!e.holding.load()) std::this_thread::yield();
            EXPECT_EQ(kxq::SlotsHeld(), 3);
            pthread_cancel(th);
        }
        ASSERT_EQ(pthread_join(th, nullptr), 0);
        EXPECT_TRUE(e.holding.load());
        EXPECT_EQ(kxq::SlotsHeld(), 0);
    }
    // The freed slots are free for anyone: this thread's claim takes index 0.
    ASSERT_GT(Hold("A"), 0);
    EXPECT_EQ(kxq::NextHeldSlot(), 0);
    EXPECT_EQ(kxt::FetchOnly().text, TextOf("A"));
}

// Outcomes of the id-reuse scenario, as the exit code of the process that runs it.
enum Reuse {
    c_ServedNothing = 0,
    c_ServedTheText = 1,
    c_NoNamespace = 2,
    c_NoLastPid = 3,
    c_IdNotReused = 4,
    c_Broken = 5
};

// Runs as pid 1 of a fresh pid namespace, where this process's threads are the only ones taking
// ids: a thread queries and ends without fetching; the next id handed out is set to its id, so
// the next thread gets it, and fetches.
int ReuseScenario() {
    pid_t tidA = 0, tidB = 0;
    std::thread a([&] {
        tidA = (pid_t)atoi(kxt::PrintedThreadId().c_str());
        if (Hold("A") <= 0) tidA = -1;
    });
    a.join();
    if (tidA <= 1) return c_Broken;
    FILE* f = fopen("/proc/sys/kernel/ns_last_pid", "w");
    if (!f) return c_NoLastPid;
    bool bWritten = fprintf(f, "%d", (int)tidA - 1) > 0;
    if (fclose(f) != 0 || !bWritten) return c_NoLastPid;
    bool bServed = false;
    std::thread b([&] {
        tidB = (pid_t)atoi(kxt::PrintedThreadId().c_str());
        std::vector<char> buf(4096, '#');
        KX_SHM0011_getData(buf.data());
        bServed = buf[0] != '#' || KX_SHM0011_getDataN(nullptr, 0) != -1;
    });
    b.join();
    if (tidB != tidA) return c_IdNotReused;
    return bServed ? c_ServedTheText : c_ServedNothing;
}

TEST(ResultSlots, AThreadUnderTheIdOfAnEndedThreadIsServedNothing) {
    ASSERT_TRUE(TestWorld::Get().Publish({CodeTable()}));
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The namespace takes effect for the children of this process, so the scenario runs in one.
        if (unshare(CLONE_NEWPID) != 0) _exit(c_NoNamespace);
        pid_t inner = fork();
        if (inner < 0) _exit(c_NoNamespace);
        if (inner == 0) _exit(ReuseScenario());
        int st = 0;
        if (waitpid(inner, &st, 0) != inner) _exit(c_Broken);
        _exit(WIFEXITED(st) ? WEXITSTATUS(st) : c_Broken);
    }
    int st = 0;
    ASSERT_EQ(waitpid(child, &st, 0), child);
    ASSERT_TRUE(WIFEXITED(st));
    switch (WEXITSTATUS(st)) {
    case c_ServedNothing: break;
    case c_ServedTheText: FAIL() << "the thread under the reused id was served the ended thread's text"; break;
    case c_NoNamespace: GTEST_SKIP() << "a private pid namespace is not permitted here (unshare(CLONE_NEWPID))";
    case c_NoLastPid: GTEST_SKIP() << "/proc/sys/kernel/ns_last_pid cannot be written here";
    case c_IdNotReused: GTEST_SKIP() << "the kernel did not hand out the ended thread's id again";
    default: FAIL() << "the scenario broke: exit " << WEXITSTATUS(st);
    }
}

}  // namespace
