// One source for what result codes mean: the result-code tables of the README and the host guide
// list every code the library returns, with the wording of KX_SHM0011_ResultMeaning (which
// kxshm query prints), whether a slot is held, and (host guide) the bound KX_SHM0011_FetchBound
// gives.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KX_SHM0011.h"

namespace {

const int c_Codes[] = {1, 0, -1, -2, -3, -4, -5, -6, -7, -10, -11, -12, -13, -14, -15};

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// The rows of the document's tables headed "| result |" by their result ("> 0", "0", "-12"; 1
// stands for every positive result), as their cells after the first.
std::map<int, std::vector<std::string>> ResultRows(const std::string& file) {
    std::ifstream in(std::string(KX_SOURCE_DIR) + "/" + file);
    EXPECT_TRUE(in.good()) << file;
    std::map<int, std::vector<std::string>> rows;
    bool inTable = false, resultTable = false;
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, 2, "| ") != 0) {
            inTable = line.compare(0, 1, "|") == 0 && inTable;  // the |---| line keeps the table
            continue;
        }
        std::vector<std::string> cells;
        std::stringstream ss(line.substr(1));
        for (std::string cell; std::getline(ss, cell, '|');) cells.push_back(Trim(cell));
        if (cells.empty()) continue;
        if (!inTable) {  // a header row: only tables headed "result" list results
            inTable = true;
            resultTable = cells[0] == "result";
            continue;
        }
        if (!resultTable) continue;
        const std::string& first = cells[0];
        int code;
        if (first == "> 0")
            code = 1;
        else if (first == "0" || (first.size() > 1 && first[0] == '-' && isdigit((unsigned char)first[1])))
            code = std::stoi(first);
        else
            continue;
        EXPECT_FALSE(rows.count(code)) << file << " lists result " << first << " twice";
        cells.erase(cells.begin());
        rows[code] = cells;
    }
    return rows;
}

// "1,536,001" for 1536001.
std::string Grouped(long n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

TEST(ResultWording, ReadmeAndHostGuideUseTheHeaderWording) {
    for (const char* file : {"README.md", "docs/host-guide.md"}) {
        SCOPED_TRACE(file);
        std::map<int, std::vector<std::string>> rows = ResultRows(file);
        EXPECT_EQ(rows.size(), sizeof c_Codes / sizeof c_Codes[0]);
        for (int rc : c_Codes) {
            SCOPED_TRACE(rc);
            ASSERT_TRUE(rows.count(rc)) << "result missing";
            const std::vector<std::string>& cells = rows[rc];
            ASSERT_GE(cells.size(), 2u);
            EXPECT_EQ(cells[0], KX_SHM0011_ResultMeaning(rc));
            bool held = KX_SHM0011_FetchBound(rc) > 0;
            EXPECT_EQ(cells[1], held ? "yes" : "no");
        }
    }
}

TEST(ResultWording, HostGuideStatesTheFetchBounds) {
    std::map<int, std::vector<std::string>> rows = ResultRows("docs/host-guide.md");
    for (int rc : c_Codes) {
        SCOPED_TRACE(rc);
        ASSERT_TRUE(rows.count(rc) && rows[rc].size() >= 3);
        std::string want = rc > 0 ? "rc + 1" : Grouped(KX_SHM0011_FetchBound(rc));
        EXPECT_EQ(rows[rc][2], want);
    }
    EXPECT_EQ(KX_SHM0011_FetchBound(125), 126);
}

}  // namespace
