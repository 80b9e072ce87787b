// The slot table seen through the claim's level-4 line "ThreadId[index]=tid": growth by 100 takes
// the first new index and the next claim the one after it; a slot freed by a fetch is the lowest
// free one and is taken by the next claim of any thread.
#include "query/result_slots.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <thread>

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

}  // namespace
