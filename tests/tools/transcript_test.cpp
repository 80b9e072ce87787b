// Transcript tests: each file in transcripts/ is a session of kxshm commands with the standard
// output, standard error and exit status each must give. The commands run with /bin/sh in the
// examples/ directory of the source tree, under a private management key (KX_SHM1001_MEMORYID) and
// runtime directory (XDG_RUNTIME_DIR), with the built kxshm first on PATH.
//
// File format:
//   $ COMMAND        a command
//     TEXT           a line of its standard output (two blanks, then the text)
//   ! TEXT           a line of its standard error
//   [N]              its exit status, when not 0
//   anything else    a comment
// Keys in the output, printed as "N (0xHHHHHHHH)", are written $KEY+n (n from the management key).
// KX_TRANSCRIPT_UPDATE=1 rewrites the files with the output the commands give now.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::TempDir;

struct Step {
    std::vector<std::string> lead;  // comment lines before the command
    std::string command;
    std::vector<std::string> out, err;
    int status = 0;
};

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) lines.push_back(l);
    return lines;
}

std::vector<Step> Parse(const std::string& text, std::vector<std::string>* tail) {
    std::vector<Step> steps;
    std::vector<std::string> lead;
    for (const std::string& l : Lines(text)) {
        if (l.compare(0, 2, "$ ") == 0) {
            steps.push_back(Step());
            steps.back().lead = lead;
            steps.back().command = l.substr(2);
            lead.clear();
        } else if (!steps.empty() && lead.empty() && l.compare(0, 2, "  ") == 0) {
            steps.back().out.push_back(l.substr(2));
        } else if (!steps.empty() && lead.empty() && (l == "!" || l.compare(0, 2, "! ") == 0)) {
            steps.back().err.push_back(l.size() > 2 ? l.substr(2) : "");
        } else if (!steps.empty() && lead.empty() && l.size() > 2 && l.front() == '[' && l.back() == ']') {
            steps.back().status = atoi(l.c_str() + 1);
        } else {
            lead.push_back(l);
        }
    }
    *tail = lead;
    return steps;
}

std::string Render(const std::vector<Step>& steps, const std::vector<std::string>& tail) {
    std::string s;
    for (const Step& st : steps) {
        for (const std::string& l : st.lead) s += l + "\n";
        s += "$ " + st.command + "\n";
        for (const std::string& l : st.out) s += "  " + l + "\n";
        for (const std::string& l : st.err) s += (l.empty() ? "!" : "! " + l) + "\n";
        if (st.status != 0) s += "[" + std::to_string(st.status) + "]\n";
    }
    for (const std::string& l : tail) s += l + "\n";
    return s;
}

// Replaces every "N (0xHHHHHHHH)" naming a key of the block by "$KEY+n".
std::string NameKeys(std::string text, key_t base) {
    for (int n = PrivateKey::c_Span - 1; n >= 0; --n) {
        char printed[48];
        snprintf(printed, sizeof printed, "%d (0x%08x)", (int)(base + n), (unsigned)(base + n));
        std::string name = n == 0 ? "$KEY" : "$KEY+" + std::to_string(n);
        for (size_t at; (at = text.find(printed)) != std::string::npos;) text.replace(at, strlen(printed), name);
    }
    return text;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class Transcript : public ::testing::TestWithParam<std::string> {};

TEST_P(Transcript, GivesTheRecordedOutput) {
    const std::string path = kxtool::SourceDir() + "/tests/tools/transcripts/" + GetParam();
    std::vector<std::string> tail;
    std::vector<Step> expected = Parse(ReadFile(path), &tail);
    ASSERT_FALSE(expected.empty()) << path << " holds no command";
    PrivateKey key;
    TempDir logs;
    std::string toolDir = std::filesystem::path(kxtool::ToolPath()).parent_path().string();
    std::vector<std::string> env = {"PATH=" + toolDir + ":/usr/bin:/bin", "KX_SHM1001_MEMORYID=" + key.text(),
                                    "XDG_RUNTIME_DIR=" + key.lockDir(), "KX_LogFileName=" + logs.path() + "/kx.log"};
    std::vector<Step> actual;
    for (const Step& e : expected) {
        kxtool::RunResult r = kxtool::RunShell(e.command, kxtool::SourceDir() + "/examples", env);
        Step a = e;
        a.out = Lines(NameKeys(r.out, key.key()));
        a.err = Lines(NameKeys(r.err, key.key()));
        a.status = r.status;
        actual.push_back(a);
        EXPECT_EQ(Render({e}, {}), Render({a}, {})) << "in " << GetParam();
    }
    const char* update = getenv("KX_TRANSCRIPT_UPDATE");
    if (update && std::string(update) == "1") std::ofstream(path, std::ios::binary) << Render(actual, tail);
}

std::vector<std::string> TranscriptFiles() {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(kxtool::SourceDir() + "/tests/tools/transcripts"))
        if (e.path().extension() == ".t") names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Files, Transcript, ::testing::ValuesIn(TranscriptFiles()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string n = info.param.substr(0, info.param.size() - 2);
                             for (char& ch : n)
                                 if (!isalnum((unsigned char)ch)) ch = '_';
                             return n;
                         });

}  // namespace
