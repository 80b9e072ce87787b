// Splits a log file into the query module's messages; see log_entries.h.
#include "log_entries.h"

#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>

namespace kxt {
namespace {

// The length test comes first, so no index runs past the end and a line that is too short simply
// fails.
bool Digits(const std::string& s, size_t from, size_t n) {
    if (from + n > s.size()) return false;
    for (size_t i = from; i < from + n; i++)
        if (!isdigit((unsigned char)s[i])) return false;
    return true;
}

// Length of the writer's stamp "(ddddd..) (dddddddd) " at the start of line, or 0 when absent.
size_t WriterStampLength(const std::string& line) {
    if (line.empty() || line[0] != '(') return 0;
    size_t close = line.find(") (", 1);
    // At least five digits are required, which puts the first ")" at index 6 or later. For
    // "(12345) (00000678) " close is 6, num is 9 and the result is 19, the index just behind the
    // stamp.
    if (close == std::string::npos || close < 6 || !Digits(line, 1, close - 1)) return 0;
    size_t num = close + 3;
    if (!Digits(line, num, 8) || line.compare(num + 8, 2, ") ") != 0) return 0;
    return num + 10;
}

// Skips the writer's time part "(hh:mm:ss.uuuuuu) (g_lTraceLevel:N:Level:N)" when present.
size_t SkipTimePart(const std::string& line, size_t pos) {
    // A time "hh:mm:ss.uuuuuu" has 15 characters, so its ")" must stand exactly 16 behind the "("
    // at pos. When the mark is found elsewhere it belongs to the message, and nothing is skipped.
    size_t mark = line.find(") (g_lTraceLevel:", pos);
    if (line.compare(pos, 1, "(") != 0 || mark != pos + 16) return pos;
    size_t end = line.find(')', mark + 2);
    return end == std::string::npos ? pos : end + 1;
}

LogEntry Parse(const std::string& line, size_t pos) {
    LogEntry e;
    const std::string open = ") **** ( ";
    size_t close = line.find(open, pos);
    const size_t stampLen = 26;
    // Testing for "(" first rules out close == pos, where close - pos - 1 would wrap around to a
    // huge count.
    if (line.compare(pos, 1, "(") == 0 && close != std::string::npos && Digits(line, pos + 1, close - pos - 1) &&
        line.compare(close + open.size() + stampLen, 8, " ) **** ") == 0) {
        e.tid = line.substr(pos + 1, close - pos - 1);
        e.stamp = line.substr(close + open.size(), stampLen);
        e.text = line.substr(close + open.size() + stampLen + 8);
    } else {
        e.text = line.substr(pos);
    }
    return e;
}

}  // namespace

std::vector<LogEntry> LogEntries(const std::string& log) {
    std::vector<LogEntry> entries;
    size_t start = 0;
    while (start < log.size()) {
        size_t nl = log.find('\n', start);
        // A last line without a line feed still counts as a line.
        if (nl == std::string::npos) nl = log.size();
        std::string line = log.substr(start, nl - start);
        start = nl + 1;
        size_t head = WriterStampLength(line);
        // Only a writer's stamp starts a new entry, so an empty line inside a message is kept too.
        // The first line of the log becomes an entry with or without a stamp.
        if (head == 0 && !entries.empty()) {
            entries.back().text += "\n" + line;  // a line feed inside the message
            continue;
        }
        entries.push_back(Parse(line, SkipTimePart(line, head)));
    }
    return entries;
}

std::vector<std::string> LogTexts(const std::string& log) {
    std::vector<std::string> texts;
    for (const LogEntry& e : LogEntries(log)) texts.push_back(e.text);
    return texts;
}

bool StampWellFormed(const std::string& s) {
    // The size test guards the indexing after it. Only the shape is checked: month 99 passes.
    return s.size() == 26 && Digits(s, 0, 4) && s[4] == '/' && Digits(s, 5, 2) && s[7] == '/' && Digits(s, 8, 2) &&
           s[10] == ' ' && Digits(s, 11, 2) && s[13] == ':' && Digits(s, 14, 2) && s[16] == ':' && Digits(s, 17, 2) &&
           s[19] == '.' && Digits(s, 20, 6);
}

std::string PrintedThreadId() {
    char sz[32];
    // The width is a minimum: id 42 prints as 00042, a six-digit id in full.
    snprintf(sz, sizeof sz, "%05d", (int)syscall(SYS_gettid));
    return sz;
}

}  // namespace kxt
