// Fuzz target: the exported text helpers on any text and any buffer size.
//
// Hunts writes past the caller's buffer, reads past a terminator, section-stack overruns and
// tokenisers that do not advance. Each helper works on an exact-size heap copy, so a byte too far
// is caught by the address sanitizer, and its results are checked against what the header
// promises: tokens lie inside the text and only terminators are written into it; an expansion is
// cut to the buffer and terminated; a time text fits with its terminator or leaves an empty
// string; a trim returns the text without its outer blanks.
//
// Input: byte 0 selects the helper (and, for strtokEX, its option bits); byte 1 is a buffer size
// or the length of the separator set; the rest is the text.
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "compatible_function.h"
#include "fuzz_targets.h"
#include "fuzz_world.h"
#include "time_format.h"

namespace kxf {

namespace {

// A heap copy of exactly the text and its terminator.
std::vector<char> Copy(const std::string& text) {
    std::vector<char> buf(text.begin(), text.end());
    buf.push_back('\0');
    return buf;
}

void FuzzTokens(int iOption, const std::string& seps, const std::string& text) {
    std::vector<char> buf = Copy(text);
    std::vector<char> sepBuf = Copy(seps);
    char* const begin = buf.data();
    char* const end = begin + text.size();
    char* pos = begin;
    size_t calls = 0;
    while (pos != nullptr) {
        KXF_CHECK(++calls <= text.size() + 1, "strtokEX does not advance");
        char* before = pos;
        char* tok = strtokEX(&pos, sepBuf.data(), iOption);
        KXF_CHECK(tok != nullptr, "strtokEX returned null");
        KXF_CHECK(tok >= before && tok <= end, "a token outside the rest of the text");
        KXF_CHECK(tok + strlen(tok) <= end, "a token running past the text");
        // A token ends at the byte the call overwrote with its terminator; the rest follows it.
        if (pos != nullptr)
            KXF_CHECK(pos == tok + strlen(tok) + 1 && pos <= end, "the position is not after the token");
        if (calls > text.size() + 1) break;
    }
    for (size_t i = 0; i < text.size(); ++i)
        KXF_CHECK(buf[i] == text[i] || buf[i] == '\0', "strtokEX changed a byte other than by a terminator");
}

void FuzzExpand(size_t nSize, const std::string& text) {
    std::vector<char> in = Copy(text);
    std::vector<char> out(nSize ? nSize : 1, '\x55');
    int n = ExpandEnvironmentStrings(in.data(), nSize ? out.data() : nullptr, (int)nSize);
    if (nSize == 0) {
        KXF_CHECK(n == 0, "an expansion into no buffer wrote something");
        return;
    }
    KXF_CHECK(n >= 0 && (size_t)n < nSize, "the expansion does not fit its buffer");
    KXF_CHECK(strnlen(out.data(), nSize) == (size_t)n, "the expansion's length is not its result");
    KXF_CHECK(memcmp(in.data(), text.data(), text.size()) == 0, "the input was changed");
}

void CheckTimeText(long r, const std::vector<char>& out, size_t size, const std::string& pattern) {
    KXF_CHECK(r >= -1, "a time result below -1");
    if (r == 0 && size > 0) KXF_CHECK(out[0] == '\0', "a time text that did not fit is not left empty");
    if (r > 0) {
        KXF_CHECK((size_t)r < size && out[(size_t)r] == '\0' && strlen(out.data()) == (size_t)r,
                  "a time text without its terminator at its length");
    }
    if (r >= 0 && pattern.find('%') == std::string::npos && strlen(pattern.c_str()) < size)
        KXF_CHECK(r == (long)strlen(pattern.c_str()) && strcmp(out.data(), pattern.c_str()) == 0,
                  "a pattern without directives is not copied");
}

void FuzzTime(size_t size, const std::string& pattern) {
    std::vector<char> pat = Copy(pattern);
    std::vector<char> out(size ? size : 1, '\x55');
    long r = getLocalTimeString(size ? out.data() : nullptr, size, pat.data());
    CheckTimeText(r, out, size, pattern);
    // The same expansion at a fixed time, with the extremes of every field.
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = 8099;  // the year 9999
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 23;
    tm.tm_min = 59;
    tm.tm_sec = 60;
    std::vector<char> fixed(size ? size : 1, '\x55');
    long f = kxc::FormatTime(size ? fixed.data() : nullptr, size, pat.data(), tm, 999999);
    CheckTimeText(f, fixed, size, pattern);
}

void FuzzTrim(const std::string& text) {
    const std::string plain(text.c_str());  // the text up to its first zero byte
    size_t b = plain.find_first_not_of(' ');
    size_t e = plain.find_last_not_of(' ');
    const std::string want = b == std::string::npos ? "" : plain.substr(b, e - b + 1);

    std::vector<char> buf = Copy(text);
    char* r = strTrim(buf.data());
    KXF_CHECK(r >= buf.data() && r <= buf.data() + plain.size(), "strTrim returned a pointer outside the text");
    KXF_CHECK(want == r, "strTrim gave [" + std::string(r) + "] for [" + plain + "]");

    std::vector<char> lbuf = Copy(text);
    char* l = strLTrim(lbuf.data());
    KXF_CHECK(l == lbuf.data() + (b == std::string::npos ? plain.size() : b), "strLTrim stopped at the wrong byte");
    KXF_CHECK(memcmp(lbuf.data(), text.data(), text.size()) == 0, "strLTrim changed the text");
}

// Variables the seeds refer to; set once.
void SetEnvironment() {
    static bool s_done = false;
    if (s_done) return;
    s_done = true;
    setenv("KXF_A", "alpha", 1);
    setenv("KXF_DOLLAR", "$KXF_A/$(KXF_A)", 1);
    setenv("KXF_EMPTY", "", 1);
    setenv("KXF_LONG", std::string(600, 'L').c_str(), 1);
    setenv(("KXF_" + std::string(300, 'N')).c_str(), "long-name", 1);
}

}  // namespace

int FuzzTextHelpers(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    SetEnvironment();
    const uint8_t selector = data[0];
    const size_t arg = data[1];
    std::string text((const char*)data + 2, size - 2);
    switch (selector % 4) {
    case 0: {
        size_t nSep = arg % 8 < text.size() ? arg % 8 : text.size();
        FuzzTokens((selector >> 2) & 7, text.substr(0, nSep).c_str(), text.substr(nSep));
        break;
    }
    case 1: FuzzExpand(arg * (selector & 0x80 ? 4 : 1), text.c_str()); break;
    case 2: FuzzTime(arg, text.c_str()); break;
    default: FuzzTrim(text); break;
    }
    return 0;
}

}  // namespace kxf
