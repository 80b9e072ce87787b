// Reads a log file back as the messages the query module wrote: one entry per written line (a
// message whose text holds line feeds, such as the hit report, spans several lines of the file),
// split into the query prefix "(%05d) **** ( stamp ) **** " and the text after it.
#ifndef KX_TEST_LOG_ENTRIES_H
#define KX_TEST_LOG_ENTRIES_H

#include <string>
#include <vector>

namespace kxt {

struct LogEntry {
    std::string tid;    // the thread id as printed ("" when the line has no query prefix)
    std::string stamp;  // the timestamp inside the prefix
    std::string text;   // what follows the prefix (the whole line when there is none)
};

// Every entry of the log, in order.
std::vector<LogEntry> LogEntries(const std::string& log);
// Only the texts.
std::vector<std::string> LogTexts(const std::string& log);

// True when stamp reads "YYYY/MM/DD HH:MM:SS.uuuuuu" (26 characters, digits where digits belong).
bool StampWellFormed(const std::string& stamp);

// The calling thread's kernel id, printed as the prefix prints it ("%05d").
std::string PrintedThreadId();

}  // namespace kxt

#endif  // KX_TEST_LOG_ENTRIES_H
