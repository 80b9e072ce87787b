// Internal entry points of the message log writer, used by the query module's call log.
#ifndef KX_MSGOUT_INTERNAL_H
#define KX_MSGOUT_INTERNAL_H

#include <stdarg.h>

// Runs the writer's first two steps (read "KX_LogLevel" while the level is -1, fetch the process
// id once) and tells whether a message of lLevel passes the trace level now.
bool KX_MsgOut_Wanted(long lLevel);

// Writes one line exactly as KX_MsgOut does, with cPrefix (may be null: no prefix) placed right
// before the caller's formatted text. Runs the same first steps and level test itself; KX_MsgOut is
// this call with a null prefix.
void KX_MsgOut_PrefixedV(const char* cFileName, long lLevel, const char* cPrefix, const char* cFormat, va_list ap);

#endif  // KX_MSGOUT_INTERNAL_H
