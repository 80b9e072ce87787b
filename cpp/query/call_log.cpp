// Thread identity, dated log path and the prefixed message writer of the query module's calls.
#include "query/call_log.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include "KX_SHM0011.h"
#include "compatible_function.h"
#include "msgout_internal.h"
#include "time_format.h"

namespace kxq {
namespace {

const char c_DefaultLogName[] = "./KX_SHM0011_%Y%m%d.log";
const char c_StampPattern[] = "%Y/%m/%d %H:%M:%S.%U";

// A thread's kernel id never changes, so it is fetched once per thread. A forked child's thread
// inherits the parent's cached value; the fork handler clears it.
thread_local pid_t t_tid = 0;
pthread_once_t s_forkHandlerOnce = PTHREAD_ONCE_INIT;

void ClearCachedTid() { t_tid = 0; }
void InstallForkHandler() { pthread_atfork(nullptr, nullptr, ClearCachedTid); }

}  // namespace

pid_t CallThreadId() {
    if (t_tid == 0) {
        pthread_once(&s_forkHandlerOnce, InstallForkHandler);
        t_tid = (pid_t)syscall(SYS_gettid);
    }
    return t_tid;
}

namespace {

// Expands cPattern with the local time of tv, as getLocalTimeString does with the current time.
long FormatTimeOf(char* cOut, size_t size, const char* cPattern, const struct timeval& tv) {
    struct tm tm;
    time_t tSeconds = tv.tv_sec;
    if (localtime_r(&tSeconds, &tm) == nullptr) return -1;
    return kxc::FormatTime(cOut, size, cPattern, tm, (long)tv.tv_usec);
}

}  // namespace

void BuildLogPath(char (&szLogPath)[KX_LOG_PATH_SIZE], const struct timeval& tv) {
    char szName[KX_LOG_PATH_SIZE];
    KX_MsgOut_LogFileName(szName, c_DefaultLogName);
    // Expanded into room for any expansion of 255 bytes (a directive of two bytes gives at most six),
    // so that a name that expands to nothing (its lines then go to standard output) is told apart
    // from one that does not fit the path.
    char szWide[4 * KX_LOG_PATH_SIZE];
    if (FormatTimeOf(szWide, sizeof szWide, szName, tv) >= 0 && strlen(szWide) < sizeof szLogPath) {
        memcpy(szLogPath, szWide, strlen(szWide) + 1);
        return;
    }
    // The value does not expand into 256 bytes: use the default name rather than a cut path.
    if (FormatTimeOf(szLogPath, sizeof szLogPath, c_DefaultLogName, tv) > 0) return;
    snprintf(szLogPath, sizeof szLogPath, "%s", c_DefaultLogName);
}

void BeginCall(CallIdentity& id) {
    id.tid = CallThreadId();
    gettimeofday(&id.tvBegin, nullptr);
    id.bLogPathBuilt = false;
}

const char* CallLogPath(const CallIdentity& id) {
    if (!id.bLogPathBuilt) {
        BuildLogPath(id.szLogPath, id.tvBegin);
        id.bLogPathBuilt = true;
    }
    return id.szLogPath;
}

bool CallLogWanted(long lLevel) { return KX_MsgOut_Wanted(lLevel); }

namespace {

// Writes one message after the prefix made of the thread id and stamp (taken now when empty).
void WriteStamped(const CallIdentity& id, LogStamp& stamp, long lLevel, const char* cFormat, va_list ap) {
    if (!KX_MsgOut_Wanted(lLevel)) return;  // filtered: no timestamp, no formatting
    if (!stamp.sz[0]) getLocalTimeString(stamp.sz, sizeof stamp.sz, c_StampPattern);
    char szPrefix[64];
    snprintf(szPrefix, sizeof szPrefix, "(%05d) **** ( %s ) **** ", (int)id.tid, stamp.sz);
    KX_MsgOut_PrefixedV(CallLogPath(id), lLevel, szPrefix, cFormat, ap);
}

}  // namespace

void CallLogV(const CallIdentity& id, long lLevel, const char* cFormat, va_list ap) {
    LogStamp stamp;  // a fresh timestamp for each message
    WriteStamped(id, stamp, lLevel, cFormat, ap);
}

void(CallLogGroup)(const CallIdentity& id, LogStamp& stamp, long lLevel, const char* cFormat, ...) {
    va_list ap;
    va_start(ap, cFormat);
    WriteStamped(id, stamp, lLevel, cFormat, ap);
    va_end(ap);
}

void(CallLog)(const CallIdentity& id, long lLevel, const char* cFormat, ...) {
    va_list ap;
    va_start(ap, cFormat);
    CallLogV(id, lLevel, cFormat, ap);
    va_end(ap);
}

int RefuseStored(const QueryCall& q, const char* cWhat) {
    CallLog(q.id, 0, "共有メモリデータ不正!! TblId = [%.256s] %s", q.Prm[1], cWhat);
    return KX_RC_BAD_STORED;
}

}  // namespace kxq
