// A writer killed at any point leaves the key usable: the call shim kills kxshm after its Nth
// shared-memory, semaphore or sleep call, for every N a whole run makes. After each kill, queries
// still get one whole published version, check finds nothing wrong, the next publish succeeds,
// and remove leaves no segment behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>

#include <fstream>
#include <sstream>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;
using kxtool::TempDir;

const char c_GroupG[] = R"([[group]]
name = "G"

[[group.table]]
id = "ITEM"
number = 1
data = "items.tsv"
columns = [{ name = "CODE", size = 4 }, { name = "NAME", size = 6 }]
)";

// The second version changes ITEM and adds group H, whose faces the publish creates.
const char c_GroupH[] = R"(
[[group]]
name = "H"

[[group.table]]
id = "OTHER"
number = 1
data = "other.tsv"
columns = [{ name = "CODE", size = 4 }]
)";

class KillPoint : public ::testing::Test {
protected:
    void SetUp() override {
        v1.Write("m.toml", c_GroupG);
        v1.Write("items.tsv", "CODE\tNAME\nA01\tONE\n");
        v2.Write("m.toml", std::string(c_GroupG) + c_GroupH);
        v2.Write("items.tsv", "CODE\tNAME\nA01\tTWO\nA02\tTWO\n");
        v2.Write("other.tsv", "CODE\nX1\n");
        // Too large for the faces version 1 made: group G grows into a new position.
        std::string many = "CODE\tNAME\n";
        for (int i = 0; i < 400; ++i) many += "B" + std::to_string(i) + "\tBIG\n";
        big.Write("m.toml", c_GroupG);
        big.Write("items.tsv", many);
    }
    RunResult Tool(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
        args.push_back("--key");
        args.push_back(key.text());
        return kxtool::RunTool(args, v1.path(), env);
    }
    RunResult Publish(const TempDir& version, const std::vector<std::string>& env = {}) {
        return kxtool::RunTool({"publish", "--grace-ms", "0", "--key", key.text(), "m.toml"}, version.path(), env);
    }
    std::string Items() {
        RunResult r = kxtool::RunTool({"query", "--key", key.text(), "ITEM", "AllDataOutput"}, v1.path());
        // Without rows, the result line alone: the advice after it lists what the directory holds,
        // which differs between states that all leave ITEM unlisted.
        return r.out.empty() ? r.err.substr(0, r.err.find('\n')) : r.out;
    }
    // How many counted calls a whole run of f makes.
    template <class F>
    long CallsOf(F f) {
        std::string log = logs.path() + "/calls";
        std::remove(log.c_str());
        f(kxtool::ShimEnv("kill", 0, "", log));
        std::ifstream in(log);
        long n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    PrivateKey key;
    TempDir v1, v2, big, logs;
};

TEST_F(KillPoint, APublishKilledAtAnyCallLeavesOneWholeVersionAndRecovers) {
    std::string none = Items();  // what a query says while nothing is published
    TempDir onlyH;               // and when the directory does not list ITEM
    onlyH.Write("m.toml", std::string(c_GroupH));
    onlyH.Write("other.tsv", "CODE\nX1\n");
    ASSERT_EQ(Publish(onlyH).status, 0);
    std::string unlisted = Items();
    ASSERT_EQ(Tool({"remove"}).status, 0);
    ASSERT_EQ(Publish(v1).status, 0);
    std::string one = Items();
    ASSERT_EQ(Publish(v2).status, 0);
    std::string two = Items();
    ASSERT_EQ(Publish(big).status, 0);
    std::string grown = Items();
    ASSERT_NE(one, two);
    ASSERT_EQ(Tool({"remove"}).status, 0);
    struct Scenario {
        const char* name;
        bool fresh;  // the killed publish makes the key's first segments
        const TempDir* target;
        std::string after;  // what a query gets once the target is published
    };
    const Scenario scenarios[] = {
        {"over version 1", false, &v2, two}, {"fresh key", true, &v2, two}, {"growing", false, &big, grown}};
    for (const Scenario& sc : scenarios) {
        std::string before = sc.fresh ? none : one;
        auto prepare = [&] { return sc.fresh || Publish(v1).status == 0; };
        ASSERT_TRUE(prepare());
        long calls =
            CallsOf([&](const std::vector<std::string>& env) { ASSERT_EQ(Publish(*sc.target, env).status, 0); });
        ASSERT_GT(calls, 10);
        ASSERT_EQ(Tool({"remove"}).status, 0);
        for (long n = 1; n <= calls; ++n) {
            SCOPED_TRACE(std::string(sc.name) + ", killed after call " + std::to_string(n) + " of " +
                         std::to_string(calls));
            ASSERT_TRUE(prepare());
            RunResult killed = Publish(*sc.target, kxtool::ShimEnv("kill", n));
            ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
            std::string seen = Items();
            // A fresh key's management segment, made but not yet written, lists no table.
            EXPECT_TRUE(seen == before || seen == sc.after || (sc.fresh && seen == unlisted)) << seen;
            RunResult check = Tool({"check"});
            EXPECT_TRUE(check.status == 0 || (sc.fresh && seen == none)) << check.out << check.err;
            RunResult next = Publish(*sc.target);
            EXPECT_EQ(next.status, 0) << next.err;
            EXPECT_EQ(Items(), sc.after);
            EXPECT_EQ(Tool({"check"}).status, 0);
            RunResult rm = Tool({"remove"});
            EXPECT_EQ(rm.status, 0) << rm.err;
            EXPECT_TRUE(key.Existing().empty());
            EXPECT_FALSE(key.HasWriterState());
            if (HasFailure()) return;
        }
    }
}

TEST_F(KillPoint, ARemoveKilledAtAnyCallIsFinishedByTheNext) {
    ASSERT_EQ(Publish(v2).status, 0);
    long calls = CallsOf([&](const std::vector<std::string>& env) { ASSERT_EQ(Tool({"remove"}, env).status, 0); });
    ASSERT_GT(calls, 5);
    for (long n = 1; n <= calls; ++n) {
        SCOPED_TRACE("killed after call " + std::to_string(n) + " of " + std::to_string(calls));
        ASSERT_EQ(Publish(v2).status, 0);
        RunResult killed = Tool({"remove"}, kxtool::ShimEnv("kill", n));
        ASSERT_EQ(killed.status, 128 + SIGKILL) << killed.err;
        RunResult again = Tool({"remove"});
        EXPECT_TRUE(again.status == 0 || again.status == 1) << again.err;
        EXPECT_TRUE(key.Existing().empty());
        EXPECT_FALSE(key.HasWriterState()) << "the lock or the state record outlived remove";
        if (HasFailure()) break;
    }
}

}  // namespace
