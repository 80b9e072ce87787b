// Many threads writing into one log at once: every line must arrive whole and in the layout, and
// the line numbers must be unique and gapless, across the wrap from 99999999 to 0.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KX_MsgOut.h"

namespace {

const int c_Threads = 16;
const int c_LinesPerThread = 10000;
const int c_TotalLines = c_Threads * c_LinesPerThread;
const int c_Numbering = 100000000;                         // line numbers run 0 .. 99999999
const int c_FirstNumber = c_Numbering - c_TotalLines / 2;  // wrap half-way through

// The filler of a line: its length varies, and every 997th line is longer than the writer's
// stack buffer.
std::string Filler(int iLine) {
    size_t len = iLine % 997 == 0 ? 9000 + (size_t)iLine % 100 : (size_t)iLine % 113;
    return std::string(len, (char)('a' + iLine % 26));
}

class TempDir {
public:
    TempDir() {
        char szTemplate[] = "/tmp/kx_logstress_XXXXXX";
        if (mkdtemp(szTemplate) != nullptr) path_ = szTemplate;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

bool IsDigits(const std::string& s, size_t pos, size_t n) {
    if (pos + n > s.size()) return false;
    for (size_t i = pos; i < pos + n; ++i)
        if (s[i] < '0' || s[i] > '9') return false;
    return true;
}

// Parses "(PID) (NNNNNNNN) (HH:MM:SS.uuuuuu) (g_lTraceLevel:9:Level:1)thread TT line LLLLL FILLER".
// Returns false when the line is not in that layout or its filler is not the one its writer used.
bool ParseLine(const std::string& line, const std::string& stampPid, int* piNumber, int* piThread, int* piLine) {
    if (line.compare(0, stampPid.size(), stampPid) != 0) return false;
    size_t pos = stampPid.size();
    if (!IsDigits(line, pos, 8) || line.compare(pos + 8, 3, ") (") != 0) return false;
    *piNumber = atoi(line.substr(pos, 8).c_str());
    pos += 11;
    const char* timeShape = "dd:dd:dd.dddddd";
    for (size_t i = 0; i < 15; ++i) {
        char want = timeShape[i];
        if (want == 'd' ? !IsDigits(line, pos + i, 1) : line[pos + i] != want) return false;
    }
    pos += 15;
    const std::string tracePart = ") (g_lTraceLevel:9:Level:1)thread ";
    if (line.compare(pos, tracePart.size(), tracePart) != 0) return false;
    pos += tracePart.size();
    if (!IsDigits(line, pos, 2) || line.compare(pos + 2, 6, " line ") != 0 || !IsDigits(line, pos + 8, 5)) return false;
    *piThread = atoi(line.substr(pos, 2).c_str());
    *piLine = atoi(line.substr(pos + 8, 5).c_str());
    pos += 13;
    if (*piThread >= c_Threads || *piLine >= c_LinesPerThread) return false;
    return line.compare(pos, std::string::npos, " " + Filler(*piLine)) == 0;
}

TEST(LogIntegrity, ConcurrentLinesStayWholeAndNumbered) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/stress.log";
    KX_MsgOut_SetTraceLevel(9);  // every line carries the time part
    g_iTraceCount = c_FirstNumber;

    std::vector<std::thread> threads;
    for (int t = 0; t < c_Threads; ++t) {
        threads.emplace_back([t, &path] {
            for (int i = 0; i < c_LinesPerThread; ++i)
                KX_MsgOut(path.c_str(), 1, "thread %02d line %05d %s", t, i, Filler(i).c_str());
        });
    }
    for (std::thread& th : threads) th.join();

    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    const std::string text = content.str();
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n') << "the last line is cut";

    char szPid[32];
    snprintf(szPid, sizeof szPid, "(%05d) (", (int)getpid());
    std::vector<bool> numberSeen(c_TotalLines, false);
    std::vector<std::vector<bool>> lineSeen(c_Threads, std::vector<bool>(c_LinesPerThread, false));
    int iLines = 0;
    int iBad = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        start = end + 1;
        ++iLines;
        int iNumber = 0, iThread = 0, iLine = 0;
        if (!ParseLine(line, szPid, &iNumber, &iThread, &iLine)) {
            if (++iBad <= 5) ADD_FAILURE() << "malformed line: " << line.substr(0, 200);
            continue;
        }
        int iIndex = (iNumber - c_FirstNumber + c_Numbering) % c_Numbering;
        if (iIndex >= c_TotalLines || numberSeen[iIndex]) {
            if (++iBad <= 5) ADD_FAILURE() << "line number out of range or repeated: " << iNumber;
            continue;
        }
        numberSeen[iIndex] = true;
        if (lineSeen[iThread][iLine] && ++iBad <= 5) ADD_FAILURE() << "line written twice: " << line.substr(0, 80);
        lineSeen[iThread][iLine] = true;
    }
    EXPECT_EQ(iBad, 0);
    EXPECT_EQ(iLines, c_TotalLines);
    // As many distinct numbers as lines, all in the range: the numbering has no gap.
    for (int i = 0; i < c_TotalLines; ++i) ASSERT_TRUE(numberSeen[i]) << "no line numbered at offset " << i;
    EXPECT_EQ(g_iTraceCount, (c_FirstNumber + c_TotalLines) % c_Numbering);
}

}  // namespace
