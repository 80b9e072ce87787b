// What publish accepts and refuses of its input files beyond single bad values: a byte-order mark,
// carriage returns and a missing final line feed are taken; manifests that are no files, too big,
// and data too large for one table are refused with one message each; past the listed problems
// publish says how many more there were; trace-level takes only the levels 0 to 9. Every refusal
// exits 2 and changes no segment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;
using kxtool::RunTool;
using kxtool::TempDir;

// The valid data that each fixture test starts from; a test then overwrites the file with its own
// input.
const char c_Items[] = "CODE\tNAME\tPRICE\nA01\tPEN\t100\nA02\tINK\t250\n";

// Publishes a good table before each test, so a refusal is checked against segments that hold data
// and not just against an empty key.
class PublishInput : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("m.toml", kxtool::c_ItemManifest);
        dir.Write("items.tsv", c_Items);
        RunResult r = Publish();
        ASSERT_EQ(r.status, 0) << r.err;
        // Taken after the publish succeeded; ExpectRefused() compares with this state.
        before = key.Snapshot();
    }

    RunResult Publish() { return kxtool::RunPublish(key, dir.path()); }

    // The records of ITEM as query --tsv gives them back.
    std::string Published() {
        RunResult r = RunTool({"query", "--tsv", "--key", key.text(), "--library", kxtool::LibraryPath(), "--log",
                               dir.path() + "/kx.log", "ITEM", "AllDataOutput"},
                              dir.path());
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed query is
        // only recorded and its output is still compared.
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // publish must refuse with exactly these lines and leave every segment as it was.
    void ExpectRefused(const std::string& err) {
        RunResult r = Publish();
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The whole text is compared, so an extra, missing or reordered message fails too.
        EXPECT_EQ(r.err, err);
        // Comparing inside EXPECT_TRUE keeps googletest from printing the bytes of whole segments
        // on a mismatch.
        EXPECT_TRUE(key.Snapshot() == before) << "segments changed";
    }

    PrivateKey key;
    TempDir dir;
    std::map<key_t, std::vector<unsigned char>> before;
};

TEST_F(PublishInput, ByteOrderMarkCarriageReturnsAndAMissingFinalLineFeedAreTaken) {
    // The byte-order mark is a literal of its own because the C of CODE is a hex digit and would
    // otherwise be read as part of the \xBF escape.
    dir.Write("items.tsv",
              "\xEF\xBB\xBF"
              "CODE\tNAME\tPRICE\r\nB01\tCUP\t5\r\nB02\tMUG\t7");
    RunResult r = Publish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Published(), "CODE\tNAME\tPRICE\nB01\tCUP\t5\nB02\tMUG\t7\n");
}

TEST_F(PublishInput, TextBeyondAsciiInStringsAndCommentsIsTaken) {
    // Sizes count bytes, and these characters take three each in UTF-8: the value ペン needs 6 of
    // the 9 bytes of its column.
    dir.Write("m.toml",
              std::string("# 品目表、その一。\n[[group]]\nname = \"G\"\n\n[[group.table]]\nid = \"品目\"\n"
                          "number = 1\ndata = \"items.tsv\"\ncolumns = [\n  { name = \"コード\", size = 6 },  "
                          "# 符号、\n  { name = '名前、', size = 9 },\n]\n"));
    dir.Write("items.tsv", "コード\t名前、\nA01\tペン\n");
    RunResult r = Publish();
    ASSERT_EQ(r.status, 0) << r.err;
    // Published() asks for the table ITEM, so this table needs its own query.
    RunResult q = RunTool({"query", "--tsv", "--key", key.text(), "--library", kxtool::LibraryPath(), "--log",
                           dir.path() + "/kx.log", "品目", "AllDataOutput"},
                          dir.path());
    EXPECT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(q.out, "コード\t名前、\nA01\tペン\n");
}

TEST_F(PublishInput, BlankLinesAreRefusedInAOneColumnTableToo) {
    // One column: a blank line would read as a record with an empty value.
    dir.Write("m.toml", std::string("[[group]]\nname = \"G\"\n\n[[group.table]]\nid = \"ONE\"\nnumber = 1\n"
                                    "data = \"one.tsv\"\ncolumns = [{ name = \"A\", size = 2 }]\n"));
    dir.Write("one.tsv", "A\nx\ny\n\n\n");
    const std::string blank =
        ": blank line; every line after the header must be a record of table ONE (delete the line)\n";
    ExpectRefused("kxshm: publish: one.tsv:4:1" + blank + "kxshm: publish: one.tsv:5:1" + blank +
                  "kxshm: publish: nothing published\n");
    // The same data without the blank lines is accepted, so they alone caused the refusal.
    dir.Write("one.tsv", "A\nx\ny\n");
    RunResult r = Publish();
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(PublishInput, ManifestsThatAreNoFilesOrTooLargeAreNamedForWhatTheyAre) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> make;
        std::string message;
    };
    const Case cases[] = {
        {"directory", [](const std::string& p) { ASSERT_EQ(mkdir(p.c_str(), 0700), 0); },
         "m.toml: is a directory, not a manifest file; give the path of a TOML manifest"},
        {"device", [](const std::string& p) { ASSERT_EQ(symlink("/dev/zero", p.c_str()), 0); },
         "m.toml: is a character device, not a manifest file; give the path of a TOML manifest"},
        {"too large",
         [this](const std::string&) {
             // The comment alone holds 16 * 1048576 = 16777216 bytes, so the file passes the limit
             // however short the manifest is. It would still be valid TOML, which leaves size as
             // the only reason to refuse it.
             dir.Write("m.toml", std::string(kxtool::c_ItemManifest) + "#" + std::string(16u << 20, 'x') + "\n");
         },
         "m.toml: the manifest is larger than 16777216 bytes; it describes groups, tables and patterns, and the "
         "rows belong in data files"},
    };
    const std::string path = dir.path() + "/m.toml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // mkdir and symlink fail if the name exists, so the manifest from SetUp() or an earlier
        // case has to go first.
        unlink(path.c_str());
        c.make(path);
        ExpectRefused("kxshm: publish: " + c.message + "\nkxshm: publish: nothing published\n");
        // One of these two calls fails in each case: rmdir removes only the directory, and unlink
        // only the link or the file. The link's target is not touched.
        rmdir(path.c_str());
        unlink(path.c_str());
    }
}

TEST_F(PublishInput, DataBeyondWhatOneTableHoldsIsRefusedBeforeItIsStored) {
    // 1,500 records of 1,500,000 bytes pass the 2,147,483,647 bytes the library reads of one table.
    dir.Write("m.toml", std::string("[[group]]\nname = \"G\"\n\n[[group.table]]\nid = \"WIDE\"\nnumber = 1\n"
                                    "data = \"wide.tsv\"\ncolumns = [{ name = \"W\", size = 1500000 }]\n"));
    std::string rows = "W\n";
    // The file itself is only about 3 KB. The refusal has to come from the declared width: 1500 *
    // 1500000 = 2250000000 bytes, while 1431 such records would still fit.
    for (int i = 0; i < 1500; ++i) rows += "x\n";
    dir.Write("wide.tsv", rows);
    ExpectRefused(
        "kxshm: publish: wide.tsv: 1500 records of 1500000 bytes take 2250000000 bytes, more than the library reads "
        "of one table's data (2147483647 bytes); split table WIDE into smaller tables\n"
        "kxshm: publish: nothing published\n");
}

TEST_F(PublishInput, ProblemsPastTheTwentiethAreCounted) {
    std::string rows = "CODE\tNAME\tPRICE\n";
    // 27 bad lines are 20 listed and 7 counted.
    for (int i = 0; i < 27; ++i) rows += "C" + std::to_string(i) + "\tNAME\tfree\n";
    dir.Write("items.tsv", rows);
    std::string err;
    // Record i stands on line i + 2, after the header. "C0", a tab, "NAME" and a tab fill 8
    // columns, so the price starts at 9; from C10 on, the code is one character longer and it
    // starts at 10.
    for (int i = 0; i < 20; ++i)
        err += "kxshm: publish: items.tsv:" + std::to_string(i + 2) + ":" + (i < 10 ? "9" : "10") +
               ": value of numeric column PRICE is not a number: free\n";
    ExpectRefused(err + "kxshm: publish: 7 more problems not listed; nothing published\n");
}

TEST(TraceLevel, OnlyTheLevelsZeroToNineAreTaken) {
    PrivateKey key;
    TempDir dir;
    // The setting goes before the manifest text because in TOML a key after [[group]] would belong
    // to that group.
    dir.Write("m.toml", std::string("trace_level = 3\n") + kxtool::c_ItemManifest);
    dir.Write("items.tsv", c_Items);
    ASSERT_EQ(kxtool::RunPublish(key, dir.path()).status, 0);
    // Without a level the command prints the current one; with a level appended it sets it.
    std::vector<std::string> base = {"trace-level", "--key", key.text(), "--lock-dir", key.lockDir()};
    // These include a number too large for 64 bits, the nearest values outside the range, and the
    // forms " 4" and "4x", which a lenient parser such as strtol would read as 4.
    for (const char* bad : {"99999999999999999999", "-1", "10", "4x", " 4", ""}) {
        SCOPED_TRACE(std::string("[") + bad + "]");
        std::vector<std::string> args = base;
        args.push_back(bad);
        RunResult r = RunTool(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, std::string("kxshm: trace-level: LEVEL must be a whole number from 0 (errors only) to 9 "
                                     "(everything), not ") +
                             bad + "\n");
    }
    // Still the manifest's 3, so none of the refused values changed the level.
    EXPECT_EQ(RunTool(base).out, "trace level 3\n");
    std::vector<std::string> set = base;
    set.push_back("9");
    EXPECT_EQ(RunTool(set).out, "trace level 9 (was 3)\n");
}

}  // namespace
