// Common functions: time strings, environment lookup, the process-local lock table, tokens and trims.
//
// Thread safety: the time, environment, token and trim functions keep no state and are re-entrant
// (a text must not be tokenised or trimmed by two threads at once, since they write into it).
// initLock must complete before any thread calls startLock/endLock; after that both are callable
// from any thread.
#ifndef COMPATIBLE_FUNCTION_H
#define COMPATIBLE_FUNCTION_H

#include <pthread.h>
#include <stddef.h>

#include "KX_DEF.h"
#include "KX_SHMCOM.h"

// Expands cFormatString with the current local time into cOutputString (maxStringSize bytes).
// Directives, numbers zero-padded to their width: %Y year (4), %y two-digit year, %m month, %d day,
// %H hour, %h hour 00..11 (noon and midnight give 00), %M minute, %S second (all 2), %U microseconds
// (6), %u milliseconds (3), %P "AM"/"PM", %p "am"/"pm", %% a percent sign. Any other directive
// character writes nothing, and a lone trailing "%" writes nothing. Other bytes are copied as they are.
// Returns the characters written (without the terminator); 0 when the expansion and its terminator
// do not fit, a number or a %P/%p pair without room for itself and a terminator included (the
// buffer then holds an empty string when maxStringSize > 0; a size of 0 writes nothing); -1 when
// the local time cannot be computed (nothing written).
KX_EXPORT long getLocalTimeString(char* cOutputString, size_t maxStringSize, const char* cFormatString);

// Replaces environment references in szInputBuffer: $(NAME); $NAME/ (the name runs to the next
// "/" anywhere later in the text, and the "/" is kept); $NAME (the name runs to the end of the text,
// which ends the expansion). Unset names give nothing; values are not expanded again. "$(" without
// ")" stays as text and the scan goes on after it. The output is cut to nSize - 1 characters and
// always terminated when nSize > 0; nSize <= 0 writes nothing. Returns the length written.
// The input is only read; no allocation is needed for it.
KX_EXPORT int ExpandEnvironmentStrings(const char* szInputBuffer, char* szOutputBuffer, int nSize);

// Expands the value of inputEnvName (if set, even empty) or else DefaultString into outputBuffer.
// Returns the length written.
KX_EXPORT int getEnvString(char* outputBuffer, const char* inputEnvName, const char* DefaultString, int maxOutputSize);

// strtol(value, base 0) of inputEnvName when set (empty or non-numeric gives 0); DefaultData when unset.
KX_EXPORT long getEnvLong(const char* inputEnvName, long DefaultData);

// The lock table: mutex[0 .. mutexCount-1] are initialised plain (non-recursive) mutexes; the others
// are never touched. The table is set up once by initLock and never torn down. initLock publishes
// mutexCount with a release store and startLock/endLock read it with an acquire load.
KX_EXPORT extern pthread_mutex_t mutex[KX_LOCK_CAPACITY];
KX_EXPORT extern int mutexCount;
// 0 on success; -1 when mutexNum is outside 1..KX_LOCK_CAPACITY; -2 when the table is already set up.
KX_EXPORT int initLock(int mutexNum);
// 0 once lock mutexNo is held; -1 when mutexNo is not a set-up lock number.
KX_EXPORT int startLock(int mutexNo);
// 0 once lock mutexNo is released; -1 when mutexNo is not a set-up lock number.
KX_EXPORT int endLock(int mutexNo);

// Option bits of strtokEX: the quote or the parentheses become ordinary characters.
#define STRTOKEX_NO_DQUOTE 1
#define STRTOKEX_NO_SQUOTE 2
#define STRTOKEX_NO_PAREN 4
// Returns the next token of *pcStartString (never null; empty when nothing is left). Separators
// before the token are skipped. Quoted and parenthesised sections keep separators inside the token,
// and their quotes and parentheses stay in it; an unmatched ")" ends the token like a separator.
// Writes a terminator after the token and advances *pcStartString past it, or sets it to null when
// the text is used up. Sections nest up to 50 deep; openers beyond that are counted but not
// recorded, and while any are counted the next quote or ")" closes one of them.
KX_EXPORT char* strtokEX(char** pcStartString, const char* pcTokenSep, int iOption);
// Strips blanks (0x20 only) from both ends: trailing blanks become terminators, leading ones stay in
// the buffer before the returned pointer. An empty or all-blank text gives an empty text.
KX_EXPORT char* strTrim(char* inputBuffer);
// Returns the first character that is not a blank (0x20); the text is unchanged.
KX_EXPORT char* strLTrim(char* inputBuffer);

#endif  // COMPATIBLE_FUNCTION_H
