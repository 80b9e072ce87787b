// The slot table under contention: sixteen threads hold many slots at once, so the table grows
// while they claim, then fetch concurrently; they mix claims and fetches at random; and threads
// end holding slots. A thread always fetches its own texts in the order of its queries, and every
// slot is free at the end.
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "KX_SHM0011.h"
#include "KX_SHMCOM.h"
#include "query/result_slots.h"
#include "support/segment_fixture.h"

namespace {

using kxt::Padded;
using kxt::TestWorld;

const int c_Threads = 16;
const int c_HeldPerThread = 60;
const int c_Codes = 1000;

std::string Code(int i) {
    char s[8];
    snprintf(s, sizeof s, "%04d", i);
    return s;
}
std::string TextOf(int i) { return "CODE\tVAL\n" + Code(i) + "\t" + Padded("v" + Code(i), 10) + "\n"; }

class SlotContention : public ::testing::Test {
protected:
    void SetUp() override {
        kxw::Table t;
        t.tblId = "SC_T";
        t.columns = {{"CODE", 4}, {"VAL", 10}};
        for (int i = 0; i < c_Codes; ++i) t.rows.push_back({Code(i), "v" + Code(i)});
        kxw::Pattern p;
        p.name = "P_CODE";
        p.condition = "CODE = ?";
        p.params = {"code"};
        p.indexed = true;
        t.patterns = {p};
        ASSERT_TRUE(TestWorld::Get().Publish({t}, 0));
    }
    static int Hold(int i) { return kxt::QueryNoFetch({"", "SC_T", "P_CODE", "code", Code(i)}); }
};

TEST_F(SlotContention, TheTableGrowsWhileThreadsClaimAndEachFetchesItsOwnInOrder) {
    std::atomic<int> wrong{0}, ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c_Threads; ++t) {
        threads.emplace_back([t, &wrong, &ready] {
            for (int i = 0; i < c_HeldPerThread; ++i)
                if (Hold(t * c_HeldPerThread + i) != (int)TextOf(0).size()) wrong++;
            // Fetch only once every thread holds all of its slots.
            ready.fetch_add(1);
            while (ready.load() < c_Threads) std::this_thread::yield();
            for (int i = 0; i < c_HeldPerThread; ++i)
                if (kxt::FetchOnly(64).text != TextOf(t * c_HeldPerThread + i)) wrong++;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(kxq::SlotsHeld(), 0);
    const int size = kxq::SlotTableSize();
    EXPECT_GE(size, c_Threads * c_HeldPerThread);
    EXPECT_EQ(size % 100, 0);
}

// One fetch of the calling thread's next text, by getData or by getDataN (asking the length,
// then fetching into exactly that many bytes plus one).
std::string FetchEither(std::mt19937& rng) {
    if (rng() % 2) return kxt::FetchOnly(64).text;
    long n = KX_SHM0011_getDataN(nullptr, 0);
    if (n < 0) return "(none)";
    std::vector<char> buf((size_t)n + 1);
    if (KX_SHM0011_getDataN(buf.data(), n + 1) != n) return "(changed)";
    return std::string(buf.data(), (size_t)n);
}

TEST_F(SlotContention, RandomClaimsAndFetchesServeEachThreadItsTextsInQueryOrder) {
    std::atomic<int> wrong{0};
    std::atomic<long> queries{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c_Threads; ++t) {
        threads.emplace_back([t, &wrong, &queries] {
            std::mt19937 rng((unsigned)t * 7919u + 17u);
            for (int round = 0; round < 300; ++round) {
                // Other threads free lower slots meanwhile, so a later query of this thread often
                // takes a lower slot than an earlier one: the fetches must still follow the queries.
                int n = 1 + (int)(rng() % 4);
                std::vector<std::string> want, got;
                for (int k = 0; k < n; ++k) {
                    int code = (int)(rng() % c_Codes);
                    if (Hold(code) > 0) want.push_back(TextOf(code));
                    queries++;
                }
                for (size_t k = 0; k < want.size(); ++k) got.push_back(FetchEither(rng));
                if (got != want) wrong++;
                if (kxt::FetchOnly(64).fetched) wrong++;  // nothing more is held by this thread
            }
        });
    }
    for (auto& th : threads) th.join();
    printf("slot contention: %ld queries by %d threads\n", queries.load(), c_Threads);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(kxq::SlotsHeld(), 0);
}

// Threads that end while holding slots, amid others that claim and fetch: once they are joined,
// no slot is held, and the table did not grow for slots nobody can fetch.
TEST_F(SlotContention, ThreadsThatEndHoldingSlotsLeaveNoneHeld) {
    std::atomic<int> wrong{0};
    for (int wave = 0; wave < 20; ++wave) {
        std::vector<std::thread> threads;
        for (int t = 0; t < c_Threads; ++t) {
            threads.emplace_back([t, wave, &wrong] {
                std::mt19937 rng((unsigned)(wave * c_Threads + t));
                int held = (int)(rng() % 4);
                for (int k = 0; k < held; ++k)
                    if (Hold((int)(rng() % c_Codes)) <= 0) wrong++;
                if (rng() % 2 && held > 0 && kxt::FetchOnly(64).text.empty()) wrong++;
            });
        }
        for (auto& th : threads) th.join();
        if (kxq::SlotsHeld() != 0) wrong++;
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(kxq::SlotsHeld(), 0);
    const int c_MostHeldAtOnce = 3 * c_Threads;  // within one wave; the slots of ended threads are reused
    EXPECT_EQ(kxq::SlotTableSize(), (c_MostHeldAtOnce + KX_SLOT_GROWTH - 1) / KX_SLOT_GROWTH * KX_SLOT_GROWTH);
}

}  // namespace
