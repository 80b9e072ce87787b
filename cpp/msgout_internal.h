// Internal entry points of the message log writer, used by the query module's call log.
#ifndef KX_MSGOUT_INTERNAL_H
#define KX_MSGOUT_INTERNAL_H

#include <stdarg.h>

#include "KX_SHMCOM.h"

// Runs the writer's first two steps (read "KX_LogLevel" while the level is -1, fetch the process
// id once) and tells whether a message of lLevel passes the trace level now.
bool KX_MsgOut_Wanted(long lLevel);

// Writes one line exactly as KX_MsgOut does, with cPrefix (may be null: no prefix) placed right
// before the caller's formatted text. Runs the same first steps and level test itself; KX_MsgOut is
// this call with a null prefix.
void KX_MsgOut_PrefixedV(const char* cFileName, long lLevel, const char* cPrefix, const char* cFormat, va_list ap);

// The log file name before its time directives: "KX_LogFileName" (cDefault when unset) expanded for
// environment references. A name whose expansion does not fit the 255 bytes of the path is
// replaced by cDefault's expansion, never cut: a cut name is a file nobody asked for.
void KX_MsgOut_LogFileName(char (&szName)[KX_LOG_PATH_SIZE], const char* cDefault);

#endif  // KX_MSGOUT_INTERNAL_H
