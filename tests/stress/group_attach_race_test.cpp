// Sixteen host threads query forty groups that no query has used yet, each thread in its own
// order, so that first attaches (under lock 2) run while other threads resolve groups already
// attached (without it). Meanwhile a loader thread keeps changing the trace level in the management
// segment. Every query must give its group's text, both faces of every group must be attached
// exactly once, and once the loader stops, the writer's level must be the one last published.
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KX_MsgOut.h"
#include "support/segment_fixture.h"

namespace {

using kxt::TestWorld;

const int c_Threads = 16;
const int c_Groups = 40;
const int c_Rounds = 3;  // each thread queries every group this many times
const size_t c_FaceSize = 64u << 10;

unsigned long Attachments(key_t key) {
    struct shmid_ds ds;
    int id = shmget(key, 0, 0);
    return id >= 0 && shmctl(id, IPC_STAT, &ds) == 0 ? (unsigned long)ds.shm_nattch : 0;
}

std::string TableId(int g) { return "GA_T" + std::to_string(g); }
std::string Text(int g) { return "C\n" + std::to_string(1000 + g) + "\n"; }

TEST(GroupAttachRace, FirstAttachesBesideAttachedGroupsGiveEveryTextAndAttachOnce) {
    TestWorld& w = TestWorld::Get();
    std::vector<kxt::GroupSpec> groups;
    kxw::Directory dir;
    for (int g = 0; g < c_Groups; ++g) {
        w.EnsureFaces(g, c_FaceSize);
        groups.push_back({"GA_G" + std::to_string(g), 1, 0, 0});
        dir.faceA.push_back({TableId(g), "GA_G" + std::to_string(g)});
        kxw::Table t;
        t.tblId = TableId(g);
        t.columns = {{"C", 4}};
        t.rows = {{std::to_string(1000 + g)}};
        ASSERT_TRUE(w.WriteTables(g, kxt::FACE_A, {t}));
        ASSERT_TRUE(w.WriteImage(g, kxt::FACE_B, {}));
    }
    w.SetGroups(groups);
    w.SetDirectory(dir);
    w.SetTraceLevel(0);
    std::vector<unsigned long> before;
    for (int g = 0; g < c_Groups; ++g)
        for (kxt::Face f : {kxt::FACE_A, kxt::FACE_B}) before.push_back(Attachments(w.FaceKey(g, f)));
    // The module is initialised by a query that attaches no group.
    ASSERT_EQ(kxt::Query({"", "GA_NONE", "AllDataOutput"}).rc, -12);

    std::atomic<bool> stop{false};
    std::atomic<int> ready{0};
    std::thread loader([&] {
        for (long i = 0; !stop.load(); ++i) {
            TestWorld::Get().SetTraceLevel(i % 2);  // level 1 writes each hit's report line
            std::this_thread::yield();
        }
    });
    std::vector<std::string> faults(c_Threads);
    std::vector<std::thread> threads;
    for (int t = 0; t < c_Threads; ++t) {
        threads.emplace_back([t, &ready, &faults] {
            ready.fetch_add(1);
            while (ready.load() < c_Threads) std::this_thread::yield();
            for (int n = 0; n < c_Rounds * c_Groups; ++n) {
                const int g = (n * (2 * t + 1) + t) % c_Groups;  // a different order per thread
                kxt::QueryResult r = kxt::Query({"", TableId(g), "AllDataOutput"});
                if (r.rc != (int)Text(g).size() || r.text != Text(g))
                    faults[t] += TableId(g) + " gave " + std::to_string(r.rc) + " [" + r.text + "]\n";
            }
        });
    }
    for (auto& th : threads) th.join();
    stop = true;
    loader.join();
    for (int t = 0; t < c_Threads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;

    size_t k = 0;
    for (int g = 0; g < c_Groups; ++g)
        for (kxt::Face f : {kxt::FACE_A, kxt::FACE_B})
            EXPECT_EQ(Attachments(w.FaceKey(g, f)), before[k++] + 1) << "group " << g << " face " << f;

    // Queries that read an older level may have stored it after newer ones: the last query after
    // the loader's final store leaves the writer at the published level.
    for (long level : {3L, 0L}) {
        w.SetTraceLevel(level);
        EXPECT_EQ(kxt::Query({"", TableId(0), "AllDataOutput"}).text, Text(0));
        EXPECT_EQ(g_lTraceLevel, level);
    }
    w.TruncateLog();
}

}  // namespace
