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

// Expands cFormatString with the current local time into cOutputString (maxStringSize bytes).
// Directives: %Y %y %m %d %H %h %M %S %U (microseconds) %u (milliseconds) %P %p %%; any other
// directive character writes nothing. Returns the characters written (without the terminator);
// 0 when the expansion and its terminator do not fit (the buffer then holds an empty string when
// maxStringSize > 0); -1 when the local time cannot be computed (nothing written). A lone trailing
// "%" writes nothing.
KX_EXPORT long getLocalTimeString(char* cOutputString, size_t maxStringSize, const char* cFormatString);

// Replaces $(NAME), $NAME/ and $NAME (to the end of the text) by environment values; unset names
// give nothing ("/" is kept for the $NAME/ form). "$(" without ")" is copied literally. The output
// is cut to nSize - 1 characters and always terminated when nSize > 0. Returns its length.
KX_EXPORT int ExpandEnvironmentStrings(const char* szInputBuffer, char* szOutputBuffer, int nSize);

// Expands the value of inputEnvName (if set, even empty) or else DefaultString into outputBuffer.
// Returns the length written.
KX_EXPORT int getEnvString(char* outputBuffer, const char* inputEnvName, const char* DefaultString,
                           int maxOutputSize);

// strtol(value, base 0) of inputEnvName when set (empty or non-numeric gives 0); DefaultData when unset.
KX_EXPORT long getEnvLong(const char* inputEnvName, long DefaultData);

// The lock table: mutex[0 .. mutexCount-1] are initialised plain mutexes.
KX_EXPORT extern pthread_mutex_t mutex[10];
KX_EXPORT extern int mutexCount;
// 0 on success; -1 when mutexNum is outside 1..10; -2 when the table is already set up.
KX_EXPORT int initLock(int mutexNum);
// 0 once lock mutexNo is held; -1 when mutexNo is not a set-up lock number.
KX_EXPORT int startLock(int mutexNo);
// 0 once lock mutexNo is released; -1 when mutexNo is not a set-up lock number.
KX_EXPORT int endLock(int mutexNo);

// Option bits of strtokEX: the quote or the parentheses become ordinary characters.
#define STRTOKEX_NO_DQUOTE 1
#define STRTOKEX_NO_SQUOTE 2
#define STRTOKEX_NO_PAREN 4
// Returns the next token of *pcStartString (never null), keeping quoted and parenthesised sections
// together; writes a terminator after the token and advances *pcStartString past it, or sets it to
// null when the text is used up. Sections nested deeper than 50 keep their openers uncounted.
KX_EXPORT char* strtokEX(char** pcStartString, const char* pcTokenSep, int iOption);
// Strips blanks (0x20) from both ends in place; returns the first non-blank character.
KX_EXPORT char* strTrim(char* inputBuffer);
// Returns the first non-blank character; the text is unchanged.
KX_EXPORT char* strLTrim(char* inputBuffer);

#endif  // COMPATIBLE_FUNCTION_H
