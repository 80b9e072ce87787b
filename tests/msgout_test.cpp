// The message log writer: filtering, line layout, numbering, file handling and the stdout fallback.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "KX_MsgOut.h"
#include "msgout_internal.h"

namespace {

// The writer's variables as the loader left them, before any test ran.
const long s_lInitialTraceLevel = g_lTraceLevel;
const int s_iInitialTraceCount = g_iTraceCount;
const int s_iInitialProcessId = g_iProcessId;

// Holds in whatever order the tests run: the copies were taken before main, while the fixture
// below overwrites the live variables for each of its tests.
TEST(MsgOutGlobals, StartWithTheirStaticValues) {
    EXPECT_EQ(s_lInitialTraceLevel, -1);
    EXPECT_EQ(s_iInitialTraceCount, 1);
    EXPECT_EQ(s_iInitialProcessId, 0);
}

// Every test writes into its own temporary directory, removed afterwards, and starts with the
// trace level unread, "KX_LogLevel" unset and the process id not fetched.
class MsgOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        char szTemplate[] = "/tmp/kx_msgout_XXXXXX";
        // mkdtemp fills in the X's in place, so the template has to be a writable array. A failure
        // here ends SetUp, gtest skips the test body, and path_ stays empty.
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        dir_ = szTemplate;
        path_ = dir_ + "/kx.log";
        unsetenv("KX_LogLevel");
        // -1 marks the level as unread. The environment is consulted only by a later call, so a
        // test may still set KX_LogLevel after SetUp.
        KX_MsgOut_SetTraceLevel(-1);
        g_iProcessId = 0;
        g_iTraceCount = 1;
    }
    void TearDown() override {
        unsetenv("KX_LogLevel");
        std::error_code ec;
        // The error_code overload reports a failed removal through ec instead of throwing out of
        // TearDown.
        std::filesystem::remove_all(dir_, ec);
    }

    bool LogExists() const { return access(path_.c_str(), F_OK) == 0; }
    // A file that does not exist reads as an empty string; tests that need to tell the two apart
    // ask LogExists.
    std::string ReadLog() const {
        std::ifstream in(path_, std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
    // The stamp of a line with this number, from the real process id.
    static std::string Stamp(int iNumber) {
        char sz[64];
        // The widths are minimums: process id 42 gives "(00042)", a seven-digit id is printed
        // whole. The id comes from getpid, not from g_iProcessId, so a wrong id kept by the writer
        // shows up as a mismatch.
        snprintf(sz, sizeof sz, "(%05d) (%08d) ", (int)getpid(), iNumber);
        return sz;
    }

    std::string dir_;
    std::string path_;
};

// True when line is stamp, a time part with these levels and body; "#" in the time part stands
// for any digit.
bool IsTimedLine(const std::string& line, const std::string& stamp, long lTrace, long lLevel, const std::string& body) {
    // With trace 9, level 9 and number 7 a matching line looks like "(00042) (00000007)
    // (12:34:56.123456) (g_lTraceLevel:9:Level:9)msg 5". No space separates the level part from
    // the body.
    std::string expected = stamp + "(##:##:##.######) (g_lTraceLevel:" + std::to_string(lTrace) +
                           ":Level:" + std::to_string(lLevel) + ")" + body;
    // Equal lengths let one index serve both strings below, and they also make any extra line in
    // the log a mismatch.
    if (line.size() != expected.size()) return false;
    for (size_t i = 0; i < line.size(); ++i) {
        bool bDigit = line[i] >= '0' && line[i] <= '9';
        // The conditional yields true on a mismatch: a non-digit under "#", or a differing byte
        // elsewhere. A "#" in stamp or body would match a digit too, so callers keep it out of
        // both.
        if (expected[i] == '#' ? !bDigit : line[i] != expected[i]) return false;
    }
    return true;
}

TEST_F(MsgOutTest, LevelFilterAndTimePart) {
    // The rows pin two rules. A message is written when its level is not above the trace level,
    // and the time part appears at trace 0 and from 9 upwards. Trace -2 shows that only -1 means
    // unread: were -2 replaced by the default 0, its level 0 message would be written.
    const struct {
        long trace;
        long level;
        bool written;
        bool timed;
    } cases[] = {
        {4, 4, true, false},   {4, 5, false, false}, {4, -1, true, false},  {0, 0, true, true},
        {0, 1, false, false},  {5, 0, true, false},  {8, 8, true, false},   {9, 9, true, true},
        {9, 10, false, false}, {12, 3, true, true},  {-2, 0, false, false}, {-2, -2, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("trace " + std::to_string(c.trace) + " level " + std::to_string(c.level));
        // The writer appends, so the previous case's line would otherwise still be in the file.
        unlink(path_.c_str());
        // Starting at 7 tells the outcomes apart: a written message prints 7 and leaves 8, a
        // filtered one leaves 7.
        g_iTraceCount = 7;
        KX_MsgOut_SetTraceLevel(c.trace);
        KX_MsgOut(path_.c_str(), c.level, "msg %d %s", 5, "該当データはありません !!");
        if (!c.written) {
            EXPECT_FALSE(LogExists()) << "a filtered message must not open the file";
            EXPECT_EQ(g_iTraceCount, 7);
            continue;
        }
        EXPECT_EQ(g_iTraceCount, 8);
        std::string line = ReadLog();
        std::string body = "msg 5 該当データはありません !!\n";
        if (c.timed) {
            EXPECT_TRUE(IsTimedLine(line, Stamp(7), c.trace, c.level, body)) << line;
        } else {
            EXPECT_EQ(line, Stamp(7) + body);
        }
        EXPECT_EQ(g_lTraceLevel, c.trace) << "the level is kept exactly as set";
    }
}

TEST_F(MsgOutTest, TraceLevelReadFromTheEnvironment) {
    // The number's base follows its prefix, so "0x9" is 9 and "010" is octal 8. Negative values
    // and text without a number end as 0.
    const struct {
        const char* value;  // null: unset
        long level;
    } cases[] = {{nullptr, 0}, {"-3", 0}, {"0x9", 9}, {"abc", 0}, {"7", 7}, {"", 0}, {"010", 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr) {
            setenv("KX_LogLevel", c.value, 1);
        } else {
            unsetenv("KX_LogLevel");
        }
        KX_MsgOut_SetTraceLevel(-1);
        // Level 1000 is above every value in the table, so the call makes the writer read the
        // environment but writes nothing.
        KX_MsgOut(path_.c_str(), 1000, "filtered");
        EXPECT_EQ(g_lTraceLevel, c.level);
        EXPECT_FALSE(LogExists());
    }
    // Once read, the level is not read again until it is set back to -1.
    setenv("KX_LogLevel", "3", 1);
    KX_MsgOut(path_.c_str(), 1000, "filtered");
    // 8 is left from the last case, "010"; the 3 now in the environment is ignored.
    EXPECT_EQ(g_lTraceLevel, 8);
}

TEST_F(MsgOutTest, DefaultLevelWritesOnlyLevelZeroWithTheTimePart) {
    KX_MsgOut(path_.c_str(), 1, "one");
    KX_MsgOut(path_.c_str(), 0, "zero %s", "エラー");
    KX_MsgOut(path_.c_str(), 4, "four");
    std::string log = ReadLog();
    // The whole log is compared with one line, so a line from level 1 or 4 would fail it. Number 1
    // goes to the second call because filtered messages use up no number.
    EXPECT_TRUE(IsTimedLine(log, Stamp(1), 0, 0, "zero エラー\n")) << log;
    EXPECT_EQ(g_iTraceCount, 2);
}

TEST_F(MsgOutTest, ProcessIdFetchedEvenByAFilteredCallAndPrintedInFull) {
    KX_MsgOut_SetTraceLevel(2);
    KX_MsgOut(path_.c_str(), 5, "filtered");
    EXPECT_EQ(g_iProcessId, (int)getpid());

    KX_MsgOut_SetTraceLevel(5);
    // A nonzero id counts as fetched and is printed as it stands, which lets the test plant ids of
    // seven and two digits.
    g_iProcessId = 1234567;
    KX_MsgOut(path_.c_str(), 1, "a");
    g_iProcessId = 42;
    KX_MsgOut(path_.c_str(), 1, "b");
    EXPECT_EQ(ReadLog(), "(1234567) (00000001) a\n(00042) (00000002) b\n");
}

TEST_F(MsgOutTest, LineNumbersWrapAfter99999999) {
    KX_MsgOut_SetTraceLevel(5);
    // Four lines cross the limit: 99999998, 99999999, 0, 1, which leaves 2 as the next number. The
    // field therefore never needs a ninth digit.
    g_iTraceCount = 99999998;
    for (const char* text : {"a", "b", "c", "d"}) KX_MsgOut(path_.c_str(), 1, "%s", text);
    EXPECT_EQ(ReadLog(), Stamp(99999998) + "a\n" + Stamp(99999999) + "b\n" + Stamp(0) + "c\n" + Stamp(1) + "d\n");
    EXPECT_EQ(g_iTraceCount, 2);
}

// KX_MsgOut_PrefixedV takes a va_list, which only a variadic function can build, hence this
// wrapper.
void Prefixed(const char* path, long level, const char* prefix, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    KX_MsgOut_PrefixedV(path, level, prefix, format, ap);
    va_end(ap);
}

TEST_F(MsgOutTest, PrefixGoesRightBeforeTheText) {
    KX_MsgOut_SetTraceLevel(4);
    Prefixed(path_.c_str(), 4, "(00123) **** ( 2024/03/05 ) **** ", "TblId = [%s] 不正1!!", "T01");
    Prefixed(path_.c_str(), 4, nullptr, "no prefix %d", 1);
    Prefixed(path_.c_str(), 5, "P ", "filtered");
    EXPECT_EQ(ReadLog(),
              Stamp(1) + "(00123) **** ( 2024/03/05 ) **** TblId = [T01] 不正1!!\n" + Stamp(2) + "no prefix 1\n");
    KX_MsgOut_SetTraceLevel(9);
    unlink(path_.c_str());
    Prefixed(path_.c_str(), 9, "P ", "x");
    std::string line = ReadLog();
    // The prefix follows the time part rather than preceding it. The number is 3 because the
    // filtered call above took none.
    EXPECT_TRUE(IsTimedLine(line, Stamp(3), 9, 9, "P x\n")) << line;
}

// Asking has side effects, reading the level and fetching the process id, but it neither opens the
// file nor advances the line number.
TEST_F(MsgOutTest, WantedRunsTheFirstStepsAndTestsTheLevel) {
    setenv("KX_LogLevel", "2", 1);
    EXPECT_TRUE(KX_MsgOut_Wanted(2));
    EXPECT_EQ(g_lTraceLevel, 2);
    EXPECT_EQ(g_iProcessId, (int)getpid());
    EXPECT_FALSE(KX_MsgOut_Wanted(3));
    KX_MsgOut_SetTraceLevel(-5);
    EXPECT_FALSE(KX_MsgOut_Wanted(0));
    EXPECT_FALSE(LogExists());
    EXPECT_EQ(g_iTraceCount, 1);
}

TEST_F(MsgOutTest, LongLinesAreWrittenWhole) {
    KX_MsgOut_SetTraceLevel(5);
    // The stamp is 19 bytes with a five-digit process id; lines around the writer's 4 KiB stack
    // buffer and one of a megabyte, each with a multi-byte tail.
    for (size_t len : {4070, 4071, 4072, 4073, 4074, 4075, 4076, 4077, 4078, 1 << 20}) {
        SCOPED_TRACE(len);
        unlink(path_.c_str());
        // A planted id keeps the stamp at 19 bytes whatever the real process id is.
        g_iProcessId = 12345;
        g_iTraceCount = 1;
        // A line is 19 bytes of stamp, len, 3 bytes for the UTF-8 tail and 1 newline. Length 4073
        // gives exactly 4096, so the small lengths run from 4093 to 4101 bytes, stepping over the
        // edge one byte at a time.
        std::string text(len, 'x');
        text += "件";
        KX_MsgOut(path_.c_str(), 1, "%s", text.c_str());
        EXPECT_EQ(ReadLog(), "(12345) (00000001) " + text + "\n");
    }
    unlink(path_.c_str());
    // Here the prefix alone exceeds 4 KiB. The number is 2 because the last pass of the loop used
    // 1.
    std::string prefix(5000, 'p');
    Prefixed(path_.c_str(), 1, prefix.c_str(), "%s", "tail");
    EXPECT_EQ(ReadLog(), "(12345) (00000002) " + prefix + "tail\n");
}

TEST_F(MsgOutTest, AppendsToAnExistingFileAndSetsMode0666) {
    {
        std::ofstream out(path_);
        out << "old line\n";
    }
    // Starting from 0600 proves that the writer itself changes the mode of a file it did not
    // create.
    ASSERT_EQ(chmod(path_.c_str(), 0600), 0);
    KX_MsgOut_SetTraceLevel(5);
    KX_MsgOut(path_.c_str(), 1, "new");
    EXPECT_EQ(ReadLog(), "old line\n" + Stamp(1) + "new\n");
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);

    // A file the writer creates gets 0666 whatever the umask.
    std::string fresh = dir_ + "/fresh.log";
    // This umask would cut a plain create with 0666 down to 0600. It is process-wide, so it is put
    // back before any assertion can leave the test.
    mode_t oldMask = umask(077);
    KX_MsgOut(fresh.c_str(), 1, "first");
    umask(oldMask);
    ASSERT_EQ(stat(fresh.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0666u);
}

// Sends what is written to descriptor 1 during its life into a pipe, then restores it.
class StdoutCapture {
public:
    StdoutCapture() {
        // Text already buffered in stdio would otherwise be flushed into the pipe later and count
        // as captured.
        fflush(stdout);
        if (pipe(fds_) != 0) return;
        saved_ = dup(STDOUT_FILENO);
        dup2(fds_[1], STDOUT_FILENO);
        // Descriptor 1 is now this process's only write end, so putting the old one back in
        // Restore is enough to end the pipe.
        close(fds_[1]);
    }
    ~StdoutCapture() { Restore(); }
    // Restores descriptor 1 and returns everything captured.
    std::string Restore() {
        // Nothing is read until this point, so the captured text must fit in the pipe's buffer or
        // the writing side would block. A second call, such as the destructor's, finds saved_ at
        // -1 and returns an empty string.
        std::string text;
        if (saved_ < 0) return text;
        // Replacing descriptor 1 closes the write end; without that the read loop below would wait
        // forever instead of reaching end of file.
        dup2(saved_, STDOUT_FILENO);
        close(saved_);
        saved_ = -1;
        char buf[4096];
        ssize_t n;
        while ((n = read(fds_[0], buf, sizeof buf)) > 0) text.append(buf, (size_t)n);
        close(fds_[0]);
        return text;
    }
    bool Active() const { return saved_ >= 0; }

private:
    int fds_[2] = {-1, -1};
    int saved_ = -1;
};

TEST_F(MsgOutTest, UnopenableFileFallsBackToStandardOutput) {
    const std::string missing = dir_ + "/no-such-dir/kx.log";
    KX_MsgOut_SetTraceLevel(5);
    StdoutCapture capture;
    ASSERT_TRUE(capture.Active());
    KX_MsgOut(missing.c_str(), 1, "to stdout %d", 1);
    KX_MsgOut(missing.c_str(), 2, "again");
    // Has to be asked before Restore, which reopens descriptor 1 and would hide a writer that
    // closed it like a log file.
    bool bStdoutOpen = fcntl(STDOUT_FILENO, F_GETFD) != -1;
    std::string captured = capture.Restore();
    EXPECT_TRUE(bStdoutOpen);
    EXPECT_EQ(captured, Stamp(1) + "to stdout 1\n" + Stamp(2) + "again\n");
    EXPECT_NE(access((dir_ + "/no-such-dir").c_str(), F_OK), 0);
}

// What a child process that wrote one line to path gave: whether it ended on its own (not killed
// by the alarm that stands guard against an open that blocks) and what it wrote to standard output.
struct ChildWrite {
    bool finished = false;
    std::string out;
    pid_t pid = 0;
};

ChildWrite WriteInChild(const std::string& path, bool dropToNobody) {
    ChildWrite r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    // The child inherits a copy of stdio's buffer; text pending there could reach the pipe and be
    // taken for the writer's output.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        alarm(20);  // a writer that blocks is killed and the parent sees it
        // Root is not stopped by permission bits, so the read-only case needs another user. The
        // group changes first, because after giving up the user id the process may no longer
        // change it.
        if (dropToNobody && geteuid() == 0 &&
            (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
            _exit(3);
        KX_MsgOut_SetTraceLevel(5);
        // The parent test logs nothing itself, so the process id is still 0 from SetUp and the
        // child fetches its own.
        g_iTraceCount = 1;
        KX_MsgOut(path.c_str(), 1, "hostile %d", 7);
        // _exit skips exit handlers and stdio buffers inherited from the parent, so the child does
        // not act as a second test run.
        _exit(0);
    }
    // While the parent kept this end open, its read loop would never see end of file.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return r;
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    // Waiting comes after the pipe is drained; the other way round, a child blocked on a full pipe
    // would never end.
    waitpid(pid, &status, 0);
    // Death by the alarm fails WIFEXITED, and a failed change of user gives status 3; both count
    // as not finished.
    r.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.pid = pid;
    return r;
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Whatever another user may have put at the log name: the writer neither follows it, nor waits on
// it, nor changes it, and the line goes to standard output.
TEST_F(MsgOutTest, HostileLogNamesAreNotWrittenAndTheLineGoesToStandardOutput) {
    const std::string target = dir_ + "/target";  // a file only its owner may read
    const std::string secret = "root only\n";
    struct Case {
        const char* what;
        std::function<void()> plant;  // puts something at path_
        bool dropToNobody;
    };
    int reader = -1;
    const std::vector<Case> cases = {
        {"symbolic link to a file", [&] { ASSERT_EQ(symlink(target.c_str(), path_.c_str()), 0); }, false},
        {"dangling symbolic link",
         [&] { ASSERT_EQ(symlink((dir_ + "/created-through-link").c_str(), path_.c_str()), 0); }, false},
        {"hard link to a file", [&] { ASSERT_EQ(link(target.c_str(), path_.c_str()), 0); }, false},
        {"FIFO without a reader", [&] { ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0); }, false},
        {"FIFO with a reader",
         [&] {
             ASSERT_EQ(mkfifo(path_.c_str(), 0666), 0);
             // O_NONBLOCK lets this open return although no writer exists yet. With a reader
             // present, a non-blocking open for writing would succeed, so that alone cannot reveal
             // the FIFO to the writer.
             reader = open(path_.c_str(), O_RDONLY | O_NONBLOCK);
             ASSERT_GE(reader, 0);
         },
         false},
        {"directory", [&] { ASSERT_EQ(mkdir(path_.c_str(), 0777), 0); }, false},
        {"file the writer may not write",
         [&] {
             std::ofstream(path_) << secret;
             ASSERT_EQ(chmod(path_.c_str(), 0444), 0);
             ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // nobody may reach it, not change it
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes a link itself, not what it points to, and copes with a directory or with nothing
        // there.
        std::filesystem::remove_all(path_);
        std::filesystem::remove(dir_ + "/created-through-link");
        std::ofstream(target, std::ios::trunc) << secret;
        // Contents and mode are reset for each case, so damage done in one cannot carry over into
        // the next.
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
        c.plant();
        struct stat before;
        // lstat looks at the planted name itself; stat would follow a link and fail on the
        // dangling one. It also catches a failed plant, whose ASSERT leaves only the lambda.
        ASSERT_EQ(lstat(path_.c_str(), &before), 0);

        ChildWrite w = WriteInChild(path_, c.dropToNobody);
        EXPECT_TRUE(w.finished) << "the writer blocked or failed";
        char stamp[64];
        snprintf(stamp, sizeof stamp, "(%05d) (00000001) ", (int)w.pid);
        EXPECT_EQ(w.out, std::string(stamp) + "hostile 7\n");

        struct stat st, after;
        ASSERT_EQ(stat(target.c_str(), &st), 0);
        // A writer that reached the target through a link and set its log mode would turn 0600
        // into 0666 here.
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(FileText(target), secret);
        EXPECT_FALSE(std::filesystem::exists(dir_ + "/created-through-link"));
        ASSERT_EQ(lstat(path_.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        if (reader >= 0) {
            char buf[16];
            // The child has ended, so an untouched FIFO gives 0 for end of file; a positive count
            // would be bytes of the line.
            EXPECT_LE(read(reader, buf, sizeof buf), 0) << "the line went into the FIFO";
            close(reader);
            reader = -1;
        }
    }
}

}  // namespace
