// An export takes no lock, so publishes may switch faces, and rewrite the face it is reading,
// while it reads. The call shim stops the export right after it attached the second group's face
// (the first group's face is read by then); publishes run while it is stopped, and the export then
// goes on. Whatever came between, the export holds one whole version, or fails saying why.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::ReadFile;
using kxtool::RunResult;
using kxtool::TempDir;
using ::testing::HasSubstr;

// A manifest group of one table whose one column is CODE (4 bytes), read from the file data.
std::string OneTableGroup(const std::string& group, const std::string& id, int number, const std::string& data) {
    return "[[group]]\nname = \"" + group + "\"\n\n[[group.table]]\nid = \"" + id +
           "\"\nnumber = " + std::to_string(number) + "\ndata = \"" + data +
           "\"\ncolumns = [{ name = \"CODE\", size = 4 }]\n\n";
}

// One try of the export attaches the management segment, then the current face of G, then that
// of H: stopped after this many shmat calls, it has read G and not yet H.
const long c_AttachesBeforeH = 3;

class ExportSwitch : public ::testing::Test {
protected:
    void SetUp() override {
        src.Write("m.toml", OneTableGroup("G", "ITEM", 1, "items.tsv") + OneTableGroup("H", "TAG", 2, "tags.tsv"));
        ASSERT_EQ(PublishVersion(1).status, 0);
    }
    // Version n: both tables hold the one row "V<n>", so a whole version's tables agree.
    RunResult PublishVersion(int n) {
        std::string row = "CODE\nV" + std::to_string(n) + "\n";
        src.Write("items.tsv", row);
        src.Write("tags.tsv", row);
        return kxtool::RunPublish(key, src.path());
    }
    // Starts an export into dir that stops after each listed shmat call; each time it stops,
    // publishes[i] more versions are published before it goes on. Returns its exit status.
    int ExportWithPublishes(const std::string& dir, const std::vector<long>& stops, const std::vector<int>& publishes,
                            int* version) {
        pid_t pid = kxtool::StartTool({"export", "--key", key.text(), dir}, "", kxtool::ShimEnv("stop", stops, "shmat"),
                                      errFile);
        int st = 0;
        for (size_t i = 0; i < stops.size(); ++i) {
            if (waitpid(pid, &st, WUNTRACED) != pid || !WIFSTOPPED(st)) {
                ADD_FAILURE() << "the export did not stop at shmat call " << stops[i];
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            for (int p = 0; p < publishes[i]; ++p) EXPECT_EQ(PublishVersion(++*version).status, 0);
            kill(pid, SIGCONT);
        }
        if (waitpid(pid, &st, 0) != pid) return -1;
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    PrivateKey key;
    TempDir src, out;
    std::string errFile = out.path() + "/stderr";
};

TEST_F(ExportSwitch, HoldsOneWholeVersionWhateverSwitchedWhileItRead) {
    struct Case {
        const char* name;
        int publishes;
    };
    // One publish switches both groups to their other faces. Two switch them back, the second
    // having rewritten the faces the export chose: the flags read the same as before.
    const Case cases[] = {{"one publish", 1}, {"two publishes", 2}};
    int version = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = out.path() + "/" + std::to_string(version);
        int status = ExportWithPublishes(dir, {c_AttachesBeforeH}, {c.publishes}, &version);
        ASSERT_EQ(status, 0) << ReadFile(errFile);
        std::string expected = "CODE\r\nV" + std::to_string(version) + "\r\n";
        EXPECT_EQ(ReadFile(dir + "/data/ITEM.csv"), expected);
        EXPECT_EQ(ReadFile(dir + "/data/TAG.csv"), expected);
    }
}

TEST_F(ExportSwitch, FailsSayingSoWhenEveryTryIsDisturbed) {
    std::vector<long> stops;
    for (int t = 1; t <= 5; ++t) stops.push_back(t * c_AttachesBeforeH);
    int version = 1;
    std::string dir = out.path() + "/copy";
    int status = ExportWithPublishes(dir, stops, std::vector<int>(stops.size(), 1), &version);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(ReadFile(errFile),
              "kxshm: export: the published tables kept changing while they were read (5 tries: a publish switched "
              "faces, or another process attached or left the management segment); nothing exported\n");
    struct stat st;
    EXPECT_NE(lstat(dir.c_str(), &st), 0) << "a failed export left a directory";
    // Left alone, the export reads the last version whole.
    RunResult r = kxtool::RunTool({"export", "--key", key.text(), dir});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadFile(dir + "/data/TAG.csv"), "CODE\r\nV" + std::to_string(version) + "\r\n");
}

TEST_F(ExportSwitch, AnotherUserExportsWhileAWriterHoldsTheLock) {
    KX_REQUIRE_ROOT();
    // Segments readers of other users may read; the writer stops right after it took the lock.
    ASSERT_EQ(kxtool::RunPublish(key, src.path(), {"--mode", "0644"}).status, 0);
    pid_t writer = kxtool::StartTool({"publish", "--grace-ms", "0", "--key", key.text(), "m.toml"}, src.path(),
                                     kxtool::ShimEnv("stop", 1, "semop"));
    int st = 0;
    ASSERT_EQ(waitpid(writer, &st, WUNTRACED), writer);
    ASSERT_TRUE(WIFSTOPPED(st));
    TempDir shared;
    ASSERT_EQ(chmod(shared.path().c_str(), 0733), 0);
    std::string dir = shared.path() + "/copy";
    int status = kxtool::RunAsNobody([&] { return kxtool::RunTool({"export", "--key", key.text(), dir}).status; });
    kill(writer, SIGCONT);
    ASSERT_EQ(waitpid(writer, &st, 0), writer);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(ReadFile(dir + "/data/ITEM.csv"), "CODE\r\nV1\r\n");
}

}  // namespace
