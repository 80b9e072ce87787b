// Log path and message prefix of the query module's calls.
//
// Every message of a call is written through CallLog: the level is tested first, so a filtered
// message costs no timestamp and no formatting; a written one carries the prefix
// "(%05d) **** ( %s ) **** " with the thread id and a "%Y/%m/%d %H:%M:%S.%U" timestamp.
#ifndef KX_CALL_LOG_H
#define KX_CALL_LOG_H

#include <stdarg.h>
#include <sys/types.h>

#include "KX_MsgOut.h"
#include "query/query_call.h"

namespace kxq {

// The kernel thread id of the calling thread (fetched once per thread; a thread's id never changes).
pid_t CallThreadId();

// Builds the dated log path from "KX_LogFileName" (default "./KX_SHM0011_%Y%m%d.log"), expanding
// environment references and then time directives with the local time of tv. A value whose
// expansion does not fit the 256 bytes falls back to the default path, so the path is always a
// terminated text. A value that expands to nothing leaves the path empty: the writer cannot open it
// and uses standard output.
void BuildLogPath(char (&szLogPath)[KX_LOG_PATH_SIZE], const struct timeval& tv);

// Fills identity: thread id and the time the call began; the log path is left to the first message.
void BeginCall(CallIdentity& id);

// The call's log path, built on first use.
const char* CallLogPath(const CallIdentity& id);

// True when a message of this level would be written now (reads "KX_LogLevel" on first use).
bool CallLogWanted(long lLevel);

// Writes one prefixed message at lLevel when the trace level lets it through. The macro below
// tests the level first, so that a filtered message (most of a query's messages) costs a load
// and a compare, not a call with its arguments; the parentheses around the name keep the macro
// off the declaration and the definition.
void(CallLog)(const CallIdentity& id, long lLevel, const char* cFormat, ...) __attribute__((format(printf, 3, 4)));

// CallLogWanted without a call once the writer has its level and the process id.
inline bool CallLogPasses(long lLevel) {
    long lTrace = __atomic_load_n(&g_lTraceLevel, __ATOMIC_RELAXED);
    if (lTrace != -1 && __atomic_load_n(&g_iProcessId, __ATOMIC_RELAXED) != 0) return lLevel <= lTrace;
    return CallLogWanted(lLevel);
}
#define CallLog(id, lLevel, ...) (::kxq::CallLogPasses(lLevel) ? (CallLog)(id, lLevel, __VA_ARGS__) : (void)0)
void CallLogV(const CallIdentity& id, long lLevel, const char* cFormat, va_list ap);

// A timestamp shared by a group of consecutive messages (the table definition lines, the report):
// it is taken when the group's first message is written and reused by the rest.
struct LogStamp {
    char sz[KX_STAMP_SIZE] = "";
};
void(CallLogGroup)(const CallIdentity& id, LogStamp& stamp, long lLevel, const char* cFormat, ...)
    __attribute__((format(printf, 4, 5)));
#define CallLogGroup(id, stamp, lLevel, ...) \
    (::kxq::CallLogPasses(lLevel) ? (CallLogGroup)(id, stamp, lLevel, __VA_ARGS__) : (void)0)

// Writes the stored-data message at level 0 for the call's table id and cWhat, and returns -7.
int RefuseStored(const QueryCall& q, const char* cWhat);

}  // namespace kxq

#endif  // KX_CALL_LOG_H
