// The tool carries the library's rules of reading a table (the core) and none of its module state:
// no thread table, lock table, result slots, log writer or entry points. Those live only in the
// shared library that `kxshm query` loads as a host does, so the tool never holds a second copy
// of them beside the loaded one.
#include <gtest/gtest.h>

#include <string>

#include "tool_harness.h"

namespace {

TEST(ToolSymbols, CoreRulesLinkedAndNoModuleState) {
    kxtool::RunResult r = kxtool::RunShell("nm -C '" + kxtool::ToolPath() + "'", "", {});
    ASSERT_EQ(r.status, 0) << r.err;
    // The rules the checker shares with the reader are there, so the listing does name functions.
    for (const char* present : {"kxq::CutCondition(", "kxq::LayoutIndexKeys(", "kxq::CheckColumns("})
        EXPECT_NE(r.out.find(present), std::string::npos) << "missing from the tool: " << present;
    for (const char* absent : {"kxq::s_Thrd", "ThrdNum", "mutexCount", "kxq::ClaimResultSlot(", "KX_SHM0011_logic(",
                               "KX_SHM0011_getData(", "KX_MsgOut(", "g_lTraceLevel", "shmAcPtMng"})
        EXPECT_EQ(r.out.find(absent), std::string::npos) << "library state linked into the tool: " << absent;
}

// The core's functions stay out of the tool's dynamic symbol table, so the shared library that
// query loads can never bind one of its own calls to the tool's copy.
TEST(ToolSymbols, NoCoreSymbolIsExported) {
    kxtool::RunResult r = kxtool::RunShell("nm -D -C --defined-only '" + kxtool::ToolPath() + "'", "", {});
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char* absent : {"kxq::", "to_long_double", "isNumber"})
        EXPECT_EQ(r.out.find(absent), std::string::npos) << "exported by the tool: " << absent;
}

}  // namespace
