// How much of the calling thread's stack one query and its fetch use: the stack below the caller's
// frame is painted, queries of every kind run at the highest trace level (every log line is
// formatted), and the deepest byte that changed gives the figure. A host sizes its threads' stacks
// by it; the working data of one call alone (kxq::QueryCall) is about 46 KB.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "KX_SHM0011.h"
#include "query/query_call.h"
#include "support/segment_fixture.h"

namespace {

using kxt::TestWorld;

// The most stack a query with its fetch may take below the caller's frame, as the host guide
// states it (about 62 KB measured, with room for a different C library's formatting).
const size_t c_DocumentedCallStack = 96u << 10;
const size_t c_ThreadStack = 1u << 20;
const unsigned char c_Paint = 0x5A;

kxw::Table ItemTable() {
    kxw::Table t;
    t.tblId = "ITEM";
    t.columns = {{"CODE", 4}, {"NAME", 6}, {"PRICE", 8}};
    t.rows = {{"A01", "PEN", "120"}, {"A02", "INK", "80"}, {"B01", "PAD", "300"}};
    t.patterns = {kxw::MakePattern("BY_CODE", "CODE = ?", {"code"}, true),
                  kxw::MakePattern("BY_PRICE", "PRICE@ >= ? and PRICE@ <= ?", {"min", "max"})};
    return t;
}

struct Probe {
    unsigned char* low = nullptr;  // lowest byte of the thread's stack
    size_t deepest = 0;            // bytes used below the probe's frame
};

__attribute__((noinline)) void RunQueries() {
    const std::vector<std::vector<std::string>> queries = {
        {"", "ITEM", "BY_CODE", "code", "A02"},
        {"", "ITEM", "BY_PRICE", "min", "50", "max", "200"},
        {"", "ITEM", "BY_CODE", "code", "Z99"},
        {"", "ITEM", "AllDataOutput"},
        {"", "ITEM", "NO_SUCH"},
        {"", "ITEM", "BY_PRICE", "min", "x", "max", "1"},
        {"", "ITEM", "BY_PRICE", "min", "1"},
        {"", "NOWHERE", "AllDataOutput"},
        {"", "ITEM", "BY_CODE", "code", std::string(255, 'q'), std::string(255, 'r'), std::string(255, 's')},
    };
    for (const auto& rows : queries) kxt::Query(rows, 1u << 16);
}

void* Measure(void* arg) {
    Probe* p = (Probe*)arg;
    unsigned char* frame = (unsigned char*)__builtin_frame_address(0);
    // Paint from the bottom of the stack to a page below this frame; what the queries touch
    // below that is theirs.
    unsigned char* top = frame - 4096;
    memset(p->low, c_Paint, (size_t)(top - p->low));
    RunQueries();
    unsigned char* q = p->low;
    while (q < top && *q == c_Paint) ++q;
    p->deepest = (size_t)(frame - q);
    return nullptr;
}

TEST(CallStack, AQueryAndItsFetchStayWithinTheDocumentedStack) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers enlarge every frame; the figure is for a normal build";
#endif
    ASSERT_TRUE(TestWorld::Get().Publish({ItemTable()}, 9));
    std::vector<unsigned char> stack(c_ThreadStack);
    Probe p;
    p.low = stack.data();
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstack(&attr, stack.data(), stack.size()), 0);
    pthread_t t;
    ASSERT_EQ(pthread_create(&t, &attr, Measure, &p), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    TestWorld::Get().SetTraceLevel(0);
    // The queries did run (and logged at level 9) on that thread.
    EXPECT_NE(TestWorld::Get().ReadLog().find("inData=[ITEM] [BY_CODE] [code] [Z99] "), std::string::npos);
    EXPECT_GT(p.deepest, sizeof(kxq::QueryCall));
    EXPECT_LE(p.deepest, c_DocumentedCallStack);
    RecordProperty("stack_bytes", (int)p.deepest);
    printf("one query and its fetch used %zu bytes of stack (QueryCall: %zu)\n", p.deepest, sizeof(kxq::QueryCall));
}

}  // namespace
