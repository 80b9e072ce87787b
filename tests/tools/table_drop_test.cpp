// Dropping a table and adding it back while host threads query it: every query gets the table's
// whole rows or -12 (not in the directory), never -1 (a directory entry whose group no longer has
// the table), because a table leaves the directory before its group and joins its group first.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;
using kxtool::TempDir;

const char c_Keep[] = R"([[group]]
name = "G"

[[group.table]]
id = "KEEP"
number = 1
data = "keep.tsv"
columns = [{ name = "CODE", size = 4 }]
)";

const char c_Drop[] = R"(
[[group.table]]
id = "DROP"
number = 2
data = "drop.tsv"
columns = [{ name = "CODE", size = 4 }, { name = "NAME", size = 8 }]
)";

TEST(TableDrop, ReadersSeeTheTableWholeOrAbsentAcrossDropsAndReAdds) {
    PrivateKey key;
    TempDir with, without;
    with.Write("m.toml", std::string(c_Keep) + c_Drop);
    without.Write("m.toml", c_Keep);
    for (TempDir* d : {&with, &without}) d->Write("keep.tsv", "CODE\nK1\nK2\n");
    with.Write("drop.tsv", "CODE\tNAME\nD1\tFIRST\nD2\tSECOND\n");
    // The grace period must outlast every query, also on a loaded machine where a reader may be
    // preempted between its directory read and its group read: 20 ms was seen to be too short.
    auto publish = [&](const TempDir& d) {
        return kxtool::RunTool({"publish", "--grace-ms", "150", "--key", key.text(), "m.toml"}, d.path());
    };
    ASSERT_EQ(publish(with).status, 0);

    kxtool::HostLibrary lib;
    std::string err;
    ASSERT_TRUE(lib.Load(key.key(), with.path() + "/kx.log", &err)) << err;
    std::string whole;
    ASSERT_GT(lib.Query("DROP", "AllDataOutput", &whole), 0);

    std::atomic<bool> stop{false};
    const int c_Readers = 4;
    std::vector<std::vector<std::string>> faults(c_Readers);
    std::vector<long> absent(c_Readers, 0), present(c_Readers, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < c_Readers; ++t) {
        readers.emplace_back([&, t] {
            std::string text;
            while (!stop.load()) {
                int rc = lib.Query("DROP", "AllDataOutput", &text);
                if (rc == -12) {
                    ++absent[t];
                } else if (rc > 0 && text == whole) {
                    ++present[t];
                } else if (faults[t].size() < 5) {
                    faults[t].push_back("rc " + std::to_string(rc) + ": " + text);
                }
            }
        });
    }
    for (int round = 0; round < 24; ++round) {
        RunResult r = publish(round % 2 == 0 ? without : with);
        EXPECT_EQ(r.status, 0) << r.err;
    }
    stop = true;
    for (std::thread& th : readers) th.join();
    // On a loaded machine one reader may sleep through every window of one state; the readers
    // together must have seen both, or the run proved nothing.
    long absentAll = 0, presentAll = 0;
    for (int t = 0; t < c_Readers; ++t) {
        absentAll += absent[t];
        presentAll += present[t];
        for (const std::string& f : faults[t]) ADD_FAILURE() << "reader " << t << ": " << f;
    }
    EXPECT_GT(absentAll, 0) << "no reader saw the table dropped";
    EXPECT_GT(presentAll, 0) << "no reader saw the table present";
}

}  // namespace
