// A group whose data outgrows its faces grows into a free group position under fresh keys, and a
// host that keeps running (this process, with the library loaded) follows it to the new rows.
// remove then refuses while the host holds the key's segments attached, unless forced.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;
using kxtool::TempDir;
using ::testing::HasSubstr;

const char c_Manifest[] = R"([[group]]
name = "G"

[[group.table]]
id = "ITEM"
number = 1
data = "items.tsv"
columns = [{ name = "CODE", size = 6 }, { name = "NAME", size = 8 }]
)";

std::string Items(int rows) {
    std::string s = "CODE\tNAME\n";
    for (int i = 0; i < rows; ++i) s += "C" + std::to_string(i) + "\tV" + std::to_string(rows) + "\n";
    return s;
}

// The rows of a result text (its header line not counted), each checked to be of version rows.
int WholeRows(const std::string& text, int rows) {
    int n = -1;
    size_t pos = 0;
    for (size_t end; (end = text.find('\n', pos)) != std::string::npos; pos = end + 1, ++n)
        if (n >= 0 && text.substr(pos, end - pos).find("V" + std::to_string(rows)) == std::string::npos) return -2;
    return n;
}

TEST(GroupGrowth, ARunningHostSeesTheRowsOfAGrownGroup) {
    PrivateKey key;
    TempDir dir;
    dir.Write("m.toml", c_Manifest);
    auto publish = [&](int rows) {
        dir.Write("items.tsv", Items(rows));
        return kxtool::RunTool({"publish", "--grace-ms", "20", "--key", key.text(), "m.toml"}, dir.path());
    };
    auto tool = [&](std::vector<std::string> args) {
        args.push_back("--key");
        args.push_back(key.text());
        return kxtool::RunTool(args, dir.path());
    };
    ASSERT_EQ(publish(1).status, 0);
    kxtool::HostLibrary host;
    std::string err, text;
    ASSERT_TRUE(host.Load(key.key(), dir.path() + "/kx.log", &err)) << err;
    ASSERT_GT(host.Query("ITEM", "AllDataOutput", &text), 0);
    EXPECT_EQ(WholeRows(text, 1), 1);

    // 400 rows do not fit the 4096-byte faces made for one; 3000 outgrow the grown ones too.
    const int versions[] = {400, 3000, 2900};
    const char* notes[] = {"grown into group position 1 as G~2", "grown into group position 2 as G~3", ""};
    for (int v = 0; v < 3; ++v) {
        SCOPED_TRACE(std::to_string(versions[v]) + " rows");
        RunResult r = publish(versions[v]);
        ASSERT_EQ(r.status, 0) << r.err;
        if (*notes[v]) {
            EXPECT_THAT(r.out, HasSubstr(notes[v]));
            EXPECT_THAT(r.out, HasSubstr("removed 2 outgrown faces"));
        } else {
            EXPECT_THAT(r.out, ::testing::Not(HasSubstr("grown")));
        }
        ASSERT_GT(host.Query("ITEM", "AllDataOutput", &text), 0);
        EXPECT_EQ(WholeRows(text, versions[v]), versions[v]);
        RunResult check = tool({"check"});
        EXPECT_EQ(check.status, 0) << check.out;
    }
    RunResult inspect = tool({"inspect"});
    EXPECT_THAT(inspect.out, HasSubstr("group 2 G~3 (group G of the manifest, grown into this position)"));

    RunResult refused = tool({"remove"});
    EXPECT_EQ(refused.status, 3);
    EXPECT_THAT(refused.err, HasSubstr("3 segments of key " + key.text()));
    EXPECT_THAT(refused.err, HasSubstr("are attached"));
    EXPECT_FALSE(key.Existing().empty());
    RunResult forced = tool({"remove", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(key.Existing().empty());
}

}  // namespace
