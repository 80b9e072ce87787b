// Time strings, environment expansion, tokens and trims.
#include "compatible_function.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <string>
#include <vector>

#include "time_format.h"

namespace {

// ---- Time strings ----

struct tm MakeTm(int iYear, int iMonth, int iDay, int iHour, int iMin, int iSec) {
    // Fields not set here stay 0, the weekday, day of the year and DST flag among them. Nothing is
    // normalised, so a second of 60 or a year of 10000 reaches the formatter as given.
    struct tm tm = {};
    // struct tm counts years from 1900 and months from 0: 2024 becomes 124 and March becomes 2.
    tm.tm_year = iYear - 1900;
    tm.tm_mon = iMonth - 1;
    tm.tm_mday = iDay;
    tm.tm_hour = iHour;
    tm.tm_min = iMin;
    tm.tm_sec = iSec;
    return tm;
}

// One call of kxc::FormatTime and what it must leave behind. size must stay below 300, because the
// test reads the byte at buf[size].
struct TimeCase {
    const char* pattern;
    struct tm tm;
    long usec;
    size_t size;
    const char* text;  // the buffer's text afterwards
    long result;
};

// Must stay above c_TimeCases: both are initialised at run time in the order of their definitions,
// and the table copies this value.
const struct tm c_March5 = MakeTm(2024, 3, 5, 7, 8, 9);

// The sizes come in pairs around the exact fit. The full pattern gives 10 + 1 + 8 + 1 + 6 = 26
// characters, so 27 bytes are just enough, while 26 leave no room for the terminator and give an
// empty text and 0. Results count bytes, not characters: each of the two kana in the log name
// takes 3 bytes in UTF-8, hence 19.
const TimeCase c_TimeCases[] = {
    {"%Y/%m/%d %H:%M:%S.%U", c_March5, 12345, 30, "2024/03/05 07:08:09.012345", 26},
    {"%Y/%m/%d %H:%M:%S.%U", c_March5, 12345, 27, "2024/03/05 07:08:09.012345", 26},
    {"%Y/%m/%d %H:%M:%S.%U", c_March5, 12345, 26, "", 0},
    {"%H:%M:%S.%U", c_March5, 417, 16, "07:08:09.000417", 15},
    {"%H:%M:%S.%U", c_March5, 417, 15, "", 0},
    {"%Y", c_March5, 0, 4, "", 0},
    {"%Y", c_March5, 0, 5, "2024", 4},
    {"%Y %y", MakeTm(1999, 12, 31, 23, 59, 60), 0, 16, "1999 99", 7},
    {"%Y %y", MakeTm(2105, 1, 1, 0, 0, 0), 0, 16, "2105 05", 7},
    {"%Y", MakeTm(10000, 1, 1, 0, 0, 0), 0, 16, "0000", 4},  // digits above the width are dropped
    {"%m%d %S", MakeTm(2024, 1, 1, 0, 0, 60), 0, 16, "0101 60", 7},
    {"%m%d", MakeTm(2024, 12, 31, 0, 0, 0), 0, 16, "1231", 4},
    {"%h", MakeTm(2024, 1, 1, 0, 15, 0), 0, 8, "00", 2},
    {"%h", MakeTm(2024, 1, 1, 11, 0, 0), 0, 8, "11", 2},
    {"%h", MakeTm(2024, 1, 1, 12, 30, 0), 0, 8, "00", 2},
    {"%h", MakeTm(2024, 1, 1, 23, 59, 0), 0, 8, "11", 2},
    {"%P%p", MakeTm(2024, 1, 1, 11, 59, 0), 0, 8, "AMam", 4},
    {"%P%p", MakeTm(2024, 1, 1, 12, 0, 0), 0, 8, "PMpm", 4},
    {"%P", c_March5, 0, 3, "AM", 2},
    {"%P", c_March5, 0, 2, "", 0},
    {"x%p", c_March5, 0, 3, "", 0},  // one byte left for two letters ends the expansion
    {"%u", c_March5, 999999, 8, "999", 3},
    {"%u", c_March5, 5000, 8, "005", 3},
    {"%U", c_March5, 0, 8, "000000", 6},
    {"a%%b", c_March5, 0, 8, "a%b", 3},
    {"a%Qb%jc", c_March5, 0, 8, "abc", 3},  // directives outside the table vanish
    {"ab%", c_March5, 0, 8, "ab", 2},       // a lone trailing percent sign writes nothing
    {"ab", c_March5, 0, 2, "", 0},
    {"ab", c_March5, 0, 3, "ab", 2},
    {"", c_March5, 0, 4, "", 0},
    {"ログ_%Y%m%d.log", c_March5, 0, 64, "ログ_20240305.log", 19},
    {"./KX_SHM0011_%Y%m%d.log", c_March5, 0, 256, "./KX_SHM0011_20240305.log", 25},
};

TEST(TimeFormat, DirectivesAndBufferSizes) {
    for (const TimeCase& c : c_TimeCases) {
        SCOPED_TRACE(std::string(c.pattern) + " size " + std::to_string(c.size));
        char buf[300];
        // The filler makes a write at buf[size] visible, and shows whether an empty result was
        // really written by the call.
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(kxc::FormatTime(buf, c.size, c.pattern, c.tm, c.usec), c.result);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer";
    }
}

// Checks both entries, the one given a time and the one that reads the clock. The buffer never
// gets a terminator, so it is compared by length and not as a C string.
TEST(TimeFormat, SizeZeroWritesNothing) {
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(kxc::FormatTime(buf, 0, "%Y", c_March5, 0), 0);
    EXPECT_EQ(getLocalTimeString(buf, 0, "abc"), 0);
    EXPECT_EQ(std::string(buf, 4), "####");
}

// Formats its own clock reading through kxc::FormatTime, giving a reference that does not depend
// on getLocalTimeString. The expansion and its terminator must fit in 64 bytes.
std::string FormatNow(const char* pattern) {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm tm;
    localtime_r(&tv.tv_sec, &tm);
    char buf[64];
    kxc::FormatTime(buf, sizeof buf, pattern, tm, tv.tv_usec);
    return buf;
}

TEST(LocalTimeString, ShowsTheCurrentLocalTime) {
    const char* pattern = "%Y/%m/%d %H:%M:%S.%U";
    // The call under test lies between two reference readings. Comparing texts works as comparing
    // times because the fields have a fixed width and run from year down to microsecond. It holds
    // only while local time does not step back between the readings.
    std::string before = FormatNow(pattern);
    char buf[30];
    EXPECT_EQ(getLocalTimeString(buf, sizeof buf, pattern), 26);
    std::string after = FormatNow(pattern);
    EXPECT_LE(before, std::string(buf));
    EXPECT_LE(std::string(buf), after);

    // 8 + 1 + 6 = 15 characters need 16 bytes; with 15 the text is emptied rather than cut.
    char small[16];
    EXPECT_EQ(getLocalTimeString(small, 16, "%H:%M:%S.%U"), 15);
    EXPECT_EQ(strlen(small), 15u);
    EXPECT_EQ(getLocalTimeString(small, 15, "%H:%M:%S.%U"), 0);
    EXPECT_STREQ(small, "");
}

// ---- Environment lookup ----

class EnvTest : public ::testing::Test {
protected:
    // KXT_LOGDIR is the unset name of these tests, so a value inherited from the caller's
    // environment has to go first.
    void SetUp() override {
        Set("KXT_HOME", "/home/a");
        Set("KXT_EMPTY", "");
        Set("KXT_DOLLAR", "$KXT_HOME");
        unsetenv("KXT_LOGDIR");
    }
    // Removes the variables instead of restoring earlier values. A name recorded twice does no
    // harm, since unsetenv accepts a name that is not set.
    void TearDown() override {
        for (const std::string& name : names_) unsetenv(name.c_str());
    }
    // Overwrites an existing value and records the name for TearDown. Tests should set variables
    // through here, or they stay in the process for later tests.
    void Set(const std::string& name, const char* value) {
        setenv(name.c_str(), value, 1);
        names_.push_back(name);
    }

private:
    std::vector<std::string> names_;
};

// The expected return value is not listed, as it is the length of output. size must stay below 80,
// the size of the test's buffer.
struct ExpandCase {
    const char* input;
    int size;
    const char* output;
};

// The cut cases count the terminator: size 5 keeps 4 characters of "/home/a/log", which is "/hom".
// In "$(KXT_HOME)xyz" with size 9, the value takes 7 characters and leaves room for just one more,
// the x.
const ExpandCase c_ExpandCases[] = {
    {"$KXT_HOME/log/x.log", 64, "/home/a/log/x.log"},
    {"$(KXT_HOME)_x", 64, "/home/a_x"},
    {"$KXT_LOGDIR/x", 64, "/x"},
    {"abc$KXT_HOME", 64, "abc/home/a"},
    {"$KXT_HOME.log", 64, ""},  // the name runs to the end: KXT_HOME.log
    {"$(KXT_HOME)", 64, "/home/a"},
    {"$KXT_HOME/", 64, "/home/a/"},
    {"plain text", 64, "plain text"},
    {"", 64, ""},
    {"a$(KXT_HOME)b$(KXT_LOGDIR)c", 64, "a/home/abc"},
    {"$(KXT_DOLLAR)", 64, "$KXT_HOME"},  // values are not expanded again
    {"$KXT_EMPTY/x", 64, "/x"},
    {"$KXT_A$KXT_HOME/x", 64, "/x"},  // the name is everything up to the "/"
    {"$(KXT_HOME)$KXT_HOME", 64, "/home/a/home/a"},
    {"abc$", 64, "abc"},
    {"$()x", 64, "x"},
    {"$(KXT_HOME", 64, "$(KXT_HOME"},            // no ")": literal text
    {"$(KXT_X$KXT_HOME", 64, "$(KXT_X/home/a"},  // ... and the scan goes on after the "$("
    {"ログ/$KXT_HOME/日", 64, "ログ//home/a/日"},
    {"$KXT_HOME/log", 5, "/hom"},
    {"abcdef", 4, "abc"},
    {"$(KXT_HOME)xyz", 9, "/home/ax"},
    {"$KXT_HOME/log", 8, "/home/a"},
    {"$KXT_HOME/log", 9, "/home/a/"},
    {"abc", 1, ""},
};

TEST_F(EnvTest, ExpandsTheThreeForms) {
    for (const ExpandCase& c : c_ExpandCases) {
        SCOPED_TRACE(std::string(c.input) + " size " + std::to_string(c.size));
        char buf[80];
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(ExpandEnvironmentStrings(c.input, buf, c.size), (int)strlen(c.output));
        EXPECT_STREQ(buf, c.output);
        EXPECT_EQ(buf[c.size], '#') << "wrote past the buffer";
    }
}

TEST_F(EnvTest, NonPositiveSizeWritesNothing) {
    char buf[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(ExpandEnvironmentStrings("$KXT_HOME", buf, 0), 0);
    EXPECT_EQ(ExpandEnvironmentStrings("$KXT_HOME", buf, -1), 0);
    EXPECT_EQ(std::string(buf, 4), "####");
}

// A name of 404 characters, longer than the output buffer, goes through both the bracketed and the
// slash form. The result is 6 characters for "<long>" and 5 for "long/", 11 in all.
TEST_F(EnvTest, LongVariableName) {
    std::string name = "KXT_" + std::string(400, 'N');
    Set(name, "long");
    std::string input = "<$(" + name + ")>$" + name + "/";
    char buf[64];
    EXPECT_EQ(ExpandEnvironmentStrings(input.c_str(), buf, sizeof buf), 11);
    EXPECT_STREQ(buf, "<long>long/");
}

// Relies on SetUp: KXT_LOGDIR is unset and selects the default, while KXT_EMPTY is set and must
// win with an empty text.
TEST_F(EnvTest, GetEnvStringPrefersTheVariableEvenWhenEmpty) {
    const char* def = "./KX_SHM0011_%Y%m%d.log";
    char buf[256];
    EXPECT_EQ(getEnvString(buf, "KXT_LOGDIR", def, sizeof buf), 23);
    EXPECT_STREQ(buf, def);  // no "$": the time directives are left alone
    EXPECT_EQ(getEnvString(buf, "KXT_LOGDIR", "$(KXT_HOME)/d.log", sizeof buf), 13);
    EXPECT_STREQ(buf, "/home/a/d.log");

    Set("KXT_LOGNAME", "$KXT_HOME/kx_%Y.log");
    EXPECT_EQ(getEnvString(buf, "KXT_LOGNAME", def, sizeof buf), 17);
    EXPECT_STREQ(buf, "/home/a/kx_%Y.log");
    EXPECT_EQ(getEnvString(buf, "KXT_EMPTY", def, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    // Six bytes hold 5 characters and the terminator, so "/home/a/kx_%Y.log" is cut to "/home".
    EXPECT_EQ(getEnvString(buf, "KXT_LOGNAME", def, 6), 5);
    EXPECT_STREQ(buf, "/home");
}

struct EnvLongCase {
    const char* value;  // null: unset
    long expected;
};

// The default of 800000 differs from every parsed result, so a default returned by mistake shows
// up. The last case needs a long wider than 32 bits.
TEST_F(EnvTest, GetEnvLongReadsWithBasePrefixes) {
    const EnvLongCase cases[] = {
        {nullptr, 800000},
        {"010", 8},
        {"0x10", 16},
        {"0X1f", 31},
        {" 42abc", 42},
        {"", 0},
        {"abc", 0},
        {"-7", -7},
        {"+5", 5},
        {"0", 0},
        {"09", 0},  // octal stops at the 9
        {"99999999999", 99999999999L},
    };
    for (const EnvLongCase& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
        if (c.value != nullptr) {
            Set("KXT_NUMBER", c.value);
        } else {
            // Keeps the unset case independent of its place in the table, because an earlier case
            // may have set the variable.
            unsetenv("KXT_NUMBER");
        }
        EXPECT_EQ(getEnvLong("KXT_NUMBER", 800000), c.expected);
    }
}

// ---- Tokens ----

// Splits text as a caller would: repeat while the position is not null.
std::vector<std::string> Split(std::string text, const char* sep, int option) {
    // strtokEX writes terminators into its text, so it works on a private, terminated copy.
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    // Holds copies of the tokens, since the returned pointers lead into buf, which ends with this
    // function. The loop's limit of 1000 turns a position that never becomes null into a failed
    // comparison instead of a hang.
    std::vector<std::string> tokens;
    char* pos = buf.data();
    while (pos != nullptr && tokens.size() < 1000) tokens.push_back(strtokEX(&pos, sep, option));
    return tokens;
}

// A text ending in a separator expects one more, empty token: after "a," the position points at
// the terminator and is not yet null.
struct TokenCase {
    std::string text;
    const char* sep;
    int option;
    std::vector<std::string> tokens;
};

TEST(StrtokEX, SplitsKeepingSections) {
    // 50 of the 60 parentheses are recorded and 10 only counted. The closing run uses up the
    // counted ones first and then the recorded ones, so the inner comma stays in the token and the
    // next comma outside splits.
    const std::string deep = std::string(60, '(') + "a,b" + std::string(60, ')');
    // Alternating quotes nest, each opening inside the other. Past the stack's 50 entries an opener
    // is only counted, and the next quote closes it: 51 of them and the reversed run balance, while
    // a 52nd quote closes the 51st, so the reversed run leaves two sections open to the end.
    auto nested = [](int n) {
        // Builds an opening run, "a,b" and the same run reversed; nested(2) gives '"a,b"'.
        std::string s;
        for (int i = 0; i < n; ++i) s += i % 2 == 0 ? '\'' : '"';
        return s + "a,b" + std::string(s.rbegin(), s.rend());
    };
    const std::string quotes51 = nested(51);
    // The opening run leaves 50 sections recorded. The first 50 quotes of the reversed run close
    // them and its last two open new ones, which keep the comma before x inside the token.
    const std::string quotes52 = nested(52);
    const TokenCase cases[] = {
        {"a,'b,c',(d,e),f", ",", 0, {"a", "'b,c'", "(d,e)", "f"}},
        {"a,'b,c'", ",", STRTOKEX_NO_SQUOTE, {"a", "'b", "c'"}},
        {"(d,e),f", ",", STRTOKEX_NO_PAREN, {"(d", "e)", "f"}},
        {",,a,,b", ",", 0, {"a", "b"}},
        {"a,", ",", 0, {"a", ""}},
        {"a)b,c", ",", 0, {"a", "b", "c"}},
        {"(a,b", ",", 0, {"(a,b"}},
        {"", ",", 0, {""}},
        {",,,", ",", 0, {""}},
        {"   x", " ", 0, {"x"}},
        {"a,\"b,c\",d", ",", 0, {"a", "\"b,c\"", "d"}},
        {"a,\"b,c\",d", ",", STRTOKEX_NO_DQUOTE, {"a", "\"b", "c\"", "d"}},
        {"'a,b',\"c,d\"", ",", STRTOKEX_NO_DQUOTE | STRTOKEX_NO_SQUOTE | STRTOKEX_NO_PAREN, {"'a", "b'", "\"c", "d\""}},
        {"\"a,'b\",c", ",", 0, {"\"a,'b\",c"}},     // the inner quote stays open to the end
        {"('x)',y),z", ",", 0, {"('x)',y)", "z"}},  // ")" on top of a quote does nothing
        {"'(',x", ",", 0, {"'(',x"}},               // "(" in a quote: the closing quote opens anew
        {"a b;c,,d", ", ;", 0, {"a", "b", "c", "d"}},
        {"ab", "", 0, {"ab"}},
        {"日本,語", ",", 0, {"日本", "語"}},
        {deep + ",c", ",", 0, {deep, "c"}},  // deeper than the section stack
        {std::string(55, '(') + ",x", ",", 0, {std::string(55, '(') + ",x"}},
        {quotes51 + ",x", ",", 0, {quotes51, "x"}},
        {quotes52 + ",x", ",", 0, {quotes52 + ",x"}},
    };
    for (const TokenCase& c : cases) {
        SCOPED_TRACE("text [" + c.text + "] option " + std::to_string(c.option));
        EXPECT_EQ(Split(c.text, c.sep, c.option), c.tokens);
    }
}

// Offsets in the text: commas at 2 and 5, terminator at 6. Each separator met is overwritten, and
// the position moves to the byte after it.
TEST(StrtokEX, TokensPointIntoTheCallersText) {
    char text[] = "ab,cd,";
    char* pos = text;
    char* first = strtokEX(&pos, ",", 0);
    EXPECT_EQ(first, text);
    EXPECT_EQ(pos, text + 3);
    EXPECT_EQ(text[2], '\0');
    EXPECT_STREQ(strtokEX(&pos, ",", 0), "cd");
    EXPECT_EQ(pos, text + 6);  // the empty rest after the last separator
    char* last = strtokEX(&pos, ",", 0);
    EXPECT_EQ(last, text + 6);
    EXPECT_STREQ(last, "");
    EXPECT_EQ(pos, nullptr);

    // A position that is already null must still give an empty text, so a caller may go on asking
    // after the end.
    char* none = nullptr;
    char* token = strtokEX(&none, ",", 0);
    ASSERT_NE(token, nullptr);
    EXPECT_STREQ(token, "");
}

// ---- Trims ----

struct TrimCase {
    const char* input;
    const char* trimmed;
    size_t skipped;  // leading blanks before the returned pointer
};

// A tab is not a blank here and must survive at both ends.
TEST(Trim, BlanksOnlyAtBothEnds) {
    const TrimCase cases[] = {
        {"  ab  ", "ab", 2}, {"ab", "ab", 0},         {"", "", 0}, {"   ", "", 3}, {"\tab\t", "\tab\t", 0},
        {" a b ", "a b", 1}, {"  日本  ", "日本", 2},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE(std::string("[") + c.input + "]");
        std::string original = c.input;
        std::vector<char> buf(original.begin(), original.end());
        buf.push_back('\0');

        // strLTrim has to run before strTrim: the comparison with the original would fail once
        // trailing blanks had become terminators.
        char* left = strLTrim(buf.data());
        EXPECT_EQ(left, buf.data() + c.skipped);
        EXPECT_EQ(std::string(buf.data()), original);  // strLTrim changes nothing

        // Gets the start of the buffer and not left, so strTrim has to skip the leading blanks
        // itself.
        char* trimmed = strTrim(buf.data());
        EXPECT_EQ(trimmed, buf.data() + c.skipped);
        EXPECT_STREQ(trimmed, c.trimmed);
        // Leading blanks stay; every trailing blank became a terminator.
        EXPECT_EQ(std::string(buf.data(), c.skipped), original.substr(0, c.skipped));
        // For "  ab  " this checks bytes 4 and 5. An all-blank text has no bytes to check here, as
        // its blanks all count as leading.
        for (size_t i = c.skipped + strlen(c.trimmed); i < original.size(); ++i) EXPECT_EQ(buf[i], '\0') << i;
    }
}

}  // namespace
