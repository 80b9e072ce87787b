// The message log writer: one levelled, numbered line per call, appended to the file the caller names.
//
// Thread safety: callable from any thread. Each line is built in memory and written with one write
// on a descriptor opened with O_APPEND, and its number is taken atomically, so concurrent lines never
// interleave and no two lines share or skip a number. The writer takes no lock.
//
// Line layout: "(%05d) (%08d) " with the process id and the line number; then, only when the trace
// level is 0 or greater than 8, "(%15s) (g_lTraceLevel:%ld:Level:%ld)" with HH:MM:SS.uuuuuu; then
// the caller's text; then "\n". Line numbers run 1 .. 99,999,999, then 0, 1, ...
#ifndef KX_MSGOUT_H
#define KX_MSGOUT_H

#include "KX_DEF.h"

// Current trace level; -1 until first read from "KX_LogLevel" (negative values read there become 0).
KX_EXPORT extern long g_lTraceLevel;
// Number the next written line carries.
KX_EXPORT extern int g_iTraceCount;
// Process id stamped on every line; 0 until first fetched.
KX_EXPORT extern int g_iProcessId;

// Writes one line when Level <= the trace level. The file is opened for append (else for write,
// else the line goes to standard output), set to mode 0666 and closed again. Never fails visibly.
KX_EXPORT void KX_MsgOut(const char* cFileName, long Level, const char* cFormat, ...)
    __attribute__((format(printf, 3, 4)));
// Stores the trace level exactly as given; -1 makes the next KX_MsgOut read "KX_LogLevel" again.
KX_EXPORT void KX_MsgOut_SetTraceLevel(long Level);

#endif  // KX_MSGOUT_H
