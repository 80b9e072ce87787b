// What publish tells before it writes: the tables it adds, changes and drops; --dry-run prints that
// plan and the sizes and writes nothing; a group whose data equals its current face is not
// rewritten unless --force; outside a terminal each stage leaves a line on standard error, which
// --quiet silences.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;
using kxtool::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

std::string Table(const std::string& id, const std::string& data) {
    return "\n[[group.table]]\nid = \"" + id + "\"\nnumber = 1\ndata = \"" + data +
           "\"\ncolumns = [{ name = \"CODE\", size = 4 }]\n";
}

class PublishPlan : public ::testing::Test {
protected:
    void SetUp() override {
        first.Write("m.toml", "[[group]]\nname = \"G\"\n" + Table("ITEM", "a.tsv") + Table("GONE", "a.tsv") +
                                  Table("SAME", "a.tsv"));
        first.Write("a.tsv", "CODE\nA1\n");
        // ITEM changes, GONE is dropped, SAME stays, NEW joins G and OTHER comes with group H.
        second.Write("m.toml", "[[group]]\nname = \"G\"\n" + Table("ITEM", "b.tsv") + Table("SAME", "a.tsv") +
                                   Table("NEW", "a.tsv") + "\n[[group]]\nname = \"H\"\n" + Table("OTHER", "a.tsv"));
        second.Write("a.tsv", "CODE\nA1\n");
        second.Write("b.tsv", "CODE\nB1\nB2\n");
    }
    RunResult Publish(const TempDir& d, std::vector<std::string> options = {}) {
        std::vector<std::string> args = {"publish", "--grace-ms", "0", "--key", key.text()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("m.toml");
        return kxtool::RunTool(args, d.path());
    }
    PrivateKey key;
    TempDir first, second;
};

TEST_F(PublishPlan, TheTablesAddedChangedAndDroppedAreNamed) {
    RunResult r = Publish(first);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("table ITEM: added to group G\ntable GONE: added to group G\n"
                                 "table SAME: added to group G\n"));
    for (const char* dry : {"--dry-run", ""}) {
        SCOPED_TRACE(*dry ? dry : "publish");
        auto before = key.Snapshot();
        r = Publish(second, *dry ? std::vector<std::string>{dry} : std::vector<std::string>{});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("table ITEM: changed (group G)\ntable NEW: added to group G\n"
                                     "table OTHER: added to group H\ntable GONE: dropped (it was in group G)\n"));
        EXPECT_THAT(r.out, Not(HasSubstr("table SAME")));
        if (*dry) {
            EXPECT_THAT(r.out, HasSubstr("group G: 2"));
            EXPECT_THAT(r.out, HasSubstr(" bytes into face B of 8192 bytes\n"));
            EXPECT_THAT(r.out, HasSubstr(" bytes, new at position 1, faces of 4096 bytes\n"));
            EXPECT_THAT(r.out, HasSubstr("dry run: nothing written under key " + key.text()));
            EXPECT_TRUE(key.Snapshot() == before) << "the dry run wrote or made segments";
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST_F(PublishPlan, AnUnchangedGroupIsNotRewrittenUnlessForced) {
    ASSERT_EQ(Publish(second).status, 0);
    auto before = key.Snapshot();
    RunResult same = Publish(second);
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_THAT(same.out, HasSubstr("group G: unchanged, not rewritten (face A stays current)\n"
                                    "group H: unchanged, not rewritten (face A stays current)\n"
                                    "directory: unchanged, 4 tables\n"));
    EXPECT_TRUE(key.Snapshot() == before) << "an unchanged publish wrote";
    EXPECT_EQ(same.err, "");

    // One group changed: only it is written and switched.
    second.Write("b.tsv", "CODE\nB3\n");
    RunResult one = Publish(second);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_THAT(one.out, HasSubstr("group G: face B current"));
    EXPECT_THAT(one.out, HasSubstr("group H: unchanged, not rewritten"));
    EXPECT_TRUE(key.Snapshot().at(key.key() + 3) == before.at(key.key() + 3)) << "group H's face A was written";

    RunResult forced = Publish(second, {"--force"});
    ASSERT_EQ(forced.status, 0) << forced.err;
    EXPECT_THAT(forced.out, HasSubstr("group H: face B current"));
}

// A face written again for less data than it held is cleared after the new image (a face created
// by the publish comes cleared from the kernel), so the same data published once more is found
// unchanged.
TEST_F(PublishPlan, AFaceWrittenAgainHoldsNothingAfterItsImage) {
    std::string big = "CODE\n";
    for (int i = 0; i < 100; ++i) big += "L" + std::to_string(i) + "\n";
    const std::pair<std::string, const char*> steps[] = {
        {"CODE\nS1\n", "group G: face A current"},  // both faces new
        {big, "group G: face B current"},           // face B written for the first time
        {"CODE\nS2\n", "group G: face A current"},
        {"CODE\nS3\n", "group G: face B current"},  // face B held the larger image
    };
    RunResult r;
    for (const auto& step : steps) {
        second.Write("b.tsv", step.first);
        r = Publish(second);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_THAT(r.out, HasSubstr(step.second));
    }
    size_t imageSize = 0, faceSize = 0;
    size_t at = r.out.find("group G: face B current, 3 tables, ");
    ASSERT_NE(at, std::string::npos);
    ASSERT_EQ(sscanf(r.out.c_str() + at, "group G: face B current, 3 tables, %zu of %zu bytes", &imageSize, &faceSize),
              2);
    std::vector<unsigned char> faceB = key.Snapshot().at(key.key() + 2);
    ASSERT_EQ(faceB.size(), faceSize);
    ASSERT_LT(imageSize, faceSize);
    EXPECT_EQ(std::count(faceB.begin() + (long)imageSize, faceB.end(), 0), (long)(faceSize - imageSize))
        << "bytes of the earlier, larger image remain after the new one";

    RunResult again = Publish(second);
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("group G: unchanged, not rewritten (face B stays current)"));
}

TEST_F(PublishPlan, EachStageLeavesALineUnlessQuiet) {
    RunResult r = Publish(first);
    ASSERT_EQ(r.status, 0);
    EXPECT_THAT(r.err, ::testing::MatchesRegex("kxshm: publish: group G: written to face A \\([0-9]+ bytes\\)\n"
                                               "kxshm: publish: directory: switched to face A\n"));
    RunResult switched = Publish(second);
    ASSERT_EQ(switched.status, 0);
    for (const char* stage : {"group G: written to face B", "group H: written to face A", "group G: switched to face B",
                              "directory: switched to face"})
        EXPECT_THAT(switched.err, HasSubstr(stage));
    first.Write("a.tsv", "CODE\nQ1\n");
    RunResult quiet = Publish(first, {"--quiet"});
    ASSERT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
}

}  // namespace
