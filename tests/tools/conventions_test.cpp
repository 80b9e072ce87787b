// Tool conventions: kxshm --version names the tool's version and the version of the library it
// loads (header macros, soname and file name agree), and kxshm help [COMMAND] describes the commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "KX_SHM0011.h"
#include "tool_harness.h"

namespace {

// These tests run kxshm and compare its text with sources kept elsewhere: the version macros of
// the library header, the tool's own --help output and the manual page source. HeaderVersion()
// joins the three macros into the form the tool prints, so a version change needs no edit here.
// The command list for the manual page test is taken from the tool's error message, so a new
// command without a manual entry fails it.
std::string HeaderVersion() {
    return std::to_string(KX_SHM0011_VERSION_MAJOR) + "." + std::to_string(KX_SHM0011_VERSION_MINOR) + "." +
           std::to_string(KX_SHM0011_VERSION_PATCH);
}

TEST(Version, NamesTheToolAndTheLoadedLibrary) {
    kxtool::RunResult r = kxtool::RunTool({"--version"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string soname = "libKX_SHM0011.so." + std::to_string(KX_SHM0011_VERSION_MAJOR);
    // The comparison stops before the library's path, which depends on where it was loaded from.
    // The soname carries the major number alone, the file name checked below all three.
    std::string want = "kxshm " + HeaderVersion() + "\nlibrary " + HeaderVersion() + " (soname " + soname + ", ";
    EXPECT_EQ(r.out.substr(0, want.size()), want);
    EXPECT_NE(r.out.find("libKX_SHM0011.so." + HeaderVersion() + ")\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(Help, HelpCommandDescribesEachCommandAndRefusesUnknownOnes) {
    kxtool::RunResult all = kxtool::RunTool({"help"});
    EXPECT_EQ(all.status, 0);
    for (const char* c : {"publish", "query", "inspect", "check", "remove", "trace-level", "export", "--version"})
        EXPECT_NE(all.out.find(c), std::string::npos) << c;
    kxtool::RunResult one = kxtool::RunTool({"help", "query"});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.out, kxtool::RunTool({"query", "--help"}).out);
    kxtool::RunResult bad = kxtool::RunTool({"help", "qeury"});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("unknown command qeury"), std::string::npos);
}

TEST(Help, TheManualPageHasEveryCommandOfTheTool) {
    // The commands as the tool lists them when asked for one it does not know.
    kxtool::RunResult bad = kxtool::RunTool({"help", "bogus"});
    const std::string lead = "the commands are ";
    size_t at = bad.err.find(lead);
    ASSERT_NE(at, std::string::npos) << bad.err;
    std::string list = bad.err.substr(at + lead.size());
    list = list.substr(0, list.find('\n'));
    std::string page = kxtool::ReadFile(kxtool::SourceDir() + "/tools/kxshm/kxshm.1.in");
    ASSERT_FALSE(page.empty());
    int commands = 0;
    for (size_t from = 0; from <= list.size(); ++commands) {
        // The last name has no separator after it, so find gives npos and min turns that into the
        // end of the list; from then passes the size and the loop ends.
        size_t end = std::min(list.find(", ", from), list.size());
        std::string name = list.substr(from, end - from), roff;
        // The page writes a hyphen as \-, so trace-level is looked up as trace\-level.
        for (char ch : name) roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
        EXPECT_NE(page.find("\n.B kxshm " + roff + "\n"), std::string::npos) << name << " is not in the synopsis";
        EXPECT_NE(page.find("\n.B " + roff + "\n"), std::string::npos) << name << " is not among the commands";
        from = end + 2;
    }
    // Catches a list that was not split: even an empty one counts as one name.
    EXPECT_GE(commands, 8) << list;
}

}  // namespace
