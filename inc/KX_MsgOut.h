// The message log writer: one levelled, numbered line per call, appended to the file the caller names.
//
// Thread safety: callable from any thread. Each line is built whole in memory (on the stack, or on
// the heap for a long line) and written with one write on a descriptor opened with O_APPEND, and its
// number is taken atomically, so concurrent lines never interleave and no two lines share or skip a
// number. The writer takes no lock and keeps no file open between lines.
//
// Line layout: "(%05d) (%08d) " with the process id and the line number; then, only when the trace
// level is 0 or greater than 8, "(%15s) (g_lTraceLevel:%ld:Level:%ld)" with the local time as
// HH:MM:SS.uuuuuu, the trace level and the message's level; then the caller's text; then "\n".
// Line numbers count written lines across all files: 1 .. 99,999,999, then 0, 1, ...
#ifndef KX_MSGOUT_H
#define KX_MSGOUT_H

#include "KX_DEF.h"

// Current trace level; -1 until first read from "KX_LogLevel" (negative values read there become 0).
KX_EXPORT extern long g_lTraceLevel;
// Number the next written line carries.
KX_EXPORT extern int g_iTraceCount;
// Process id stamped on every line; 0 until first fetched.
KX_EXPORT extern int g_iProcessId;

// Writes one line when Level <= the trace level (signed comparison). While the trace level is -1 it
// is first read from "KX_LogLevel" (unset or non-numeric gives 0, a negative value becomes 0), and
// the process id is fetched once; both happen before the level test, so a filtered call does them
// too. A written line is appended to cFileName, created when absent, whose mode is then set to 0666
// (on the descriptor), and which is closed after the line. Only a regular file with a single name is
// written: a symbolic link at cFileName is not followed, a FIFO or device is neither waited for nor
// written, a hard link to another file is refused. When the file cannot be opened or is refused the
// line is written to standard output (descriptor 1, left open). Never fails visibly: failing
// writes, mode changes and closes are ignored. cFormat is a printf format.
KX_EXPORT void KX_MsgOut(const char* cFileName, long Level, const char* cFormat, ...)
    __attribute__((format(printf, 3, 4)));
// Stores the trace level exactly as given, with no clamp: -1 makes the next KX_MsgOut read
// "KX_LogLevel" again; any other negative value silences the writer.
KX_EXPORT void KX_MsgOut_SetTraceLevel(long Level);

#endif  // KX_MSGOUT_H
