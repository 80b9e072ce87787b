// The message log writer.
//
// The writer keeps no lock and no open file. The trace level, the process id and the line number
// are plain process-wide variables, read and changed only through atomic operations. A line is
// built whole in memory, then written with one write on a descriptor opened for appending, so
// lines written at the same time by many threads (or processes) never interleave; the line number
// is taken with a compare-and-swap, so no two lines share or skip a number.
#include "KX_MsgOut.h"

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "compatible_function.h"
#include "msgout_internal.h"

long g_lTraceLevel = -1;
int g_iTraceCount = 1;
int g_iProcessId = 0;

namespace {

const long c_LevelUnread = -1;
const int c_LastLineNumber = 99999999;  // after it the numbering restarts at 0
const mode_t c_LogFileMode = 0666;
const size_t c_StackLineSize = 4096;  // longer lines are built on the heap

// Steps 1-2 of every call: reads "KX_LogLevel" while the level is unread (a negative value read
// there becomes 0) and fetches the process id once. Returns the trace level to test against.
long CurrentTraceLevel() {
    long lLevel = __atomic_load_n(&g_lTraceLevel, __ATOMIC_RELAXED);
    if (lLevel == c_LevelUnread) {
        long lRead = getEnvLong("KX_LogLevel", 0);
        if (lRead < 0) lRead = 0;
        // Only replaces the unread state: a level set meanwhile by another thread wins.
        lLevel = c_LevelUnread;
        if (__atomic_compare_exchange_n(&g_lTraceLevel, &lLevel, lRead, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            lLevel = lRead;
        }
    }
    if (__atomic_load_n(&g_iProcessId, __ATOMIC_RELAXED) == 0) {
        __atomic_store_n(&g_iProcessId, (int)getpid(), __ATOMIC_RELAXED);
    }
    return lLevel;
}

// Takes the number of the next line and advances the counter: 1 .. 99,999,999, then 0, 1, ...
int TakeLineNumber() {
    int iNumber = __atomic_load_n(&g_iTraceCount, __ATOMIC_RELAXED);
    int iNext;
    do {
        iNext = iNumber > c_LastLineNumber - 1 ? 0 : iNumber + 1;
    } while (!__atomic_compare_exchange_n(&g_iTraceCount, &iNumber, iNext, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED));
    return iNumber;
}

// The stamp and, for trace levels 0 and above 8, the time part. Returns its length (< size).
size_t FormatHead(char* pcHead, size_t size, long lTraceLevel, long lLevel) {
    int iLen =
        snprintf(pcHead, size, "(%05d) (%08d) ", __atomic_load_n(&g_iProcessId, __ATOMIC_RELAXED), TakeLineNumber());
    if (iLen < 0) return 0;
    if ((size_t)iLen >= size) return size - 1;
    if (lTraceLevel > 8 || lTraceLevel == 0) {
        char szTime[16] = "";
        getLocalTimeString(szTime, sizeof szTime, "%H:%M:%S.%U");
        int iTime = snprintf(pcHead + iLen, size - (size_t)iLen, "(%15s) (g_lTraceLevel:%ld:Level:%ld)", szTime,
                             lTraceLevel, lLevel);
        if (iTime > 0) iLen += iTime;
    }
    return (size_t)iLen < size ? (size_t)iLen : size - 1;
}

// Writes all n bytes, resuming after partial writes and interruptions; other errors end it.
void WriteAll(int fd, const char* pcData, size_t n) {
    while (n > 0) {
        ssize_t written = write(fd, pcData, n);
        if (written < 0) {
            if (errno == EINTR) continue;
            return;
        }
        pcData += written;
        n -= (size_t)written;
    }
}

// Opens the log for appending, creating it when absent, and returns the descriptor, or -1 when the
// name does not lead to a file the writer may append to. The host writes its log into directories
// that other users may write too, so whatever stands at the name is not trusted: a symbolic link is
// not followed (it could lead to any file the host may write), a FIFO or device does not block the
// open and is not written, and a regular file that has further names (a hard link to another file)
// is refused. The checks are made on the opened descriptor, so nothing can be swapped in between
// the check and the write, and the mode is set on the descriptor, never through the name.
int OpenLog(const char* cFileName) {
    int fd;
    do {
        fd = open(cFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, c_LogFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        return -1;
    }
    // Every line sets the mode again, so that a log made by a host with a narrow umask stays open
    // to the other hosts that share it; a file of another owner keeps its mode (the call fails).
    fchmod(fd, c_LogFileMode);
    return fd;
}

// Appends one finished line to the log, or sends it to standard output when the log cannot be
// opened or is refused.
void DeliverLine(const char* cFileName, const char* pcLine, size_t n) {
    int fd = cFileName != nullptr ? OpenLog(cFileName) : -1;
    if (fd < 0) {
        WriteAll(STDOUT_FILENO, pcLine, n);
        return;
    }
    WriteAll(fd, pcLine, n);
    close(fd);
}

// Formats the caller's text into pcDst (room bytes, may be 0) and returns its full length.
size_t FormatText(char* pcDst, size_t room, const char* cFormat, va_list ap) {
    va_list apCopy;
    va_copy(apCopy, ap);
    int iLen = vsnprintf(pcDst, room, cFormat, apCopy);
    va_end(apCopy);
    return iLen > 0 ? (size_t)iLen : 0;
}

// Builds head + prefix + text + "\n" and delivers it. The text is formatted straight into a stack
// buffer; a line that does not fit is formatted again into a heap buffer of its exact size or,
// should that allocation fail, cut to the stack buffer (still ending with its newline).
void WriteLine(const char* cFileName, long lTraceLevel, long lLevel, const char* cPrefix, const char* cFormat,
               va_list ap) {
    char szHead[192];
    const size_t headLen = FormatHead(szHead, sizeof szHead, lTraceLevel, lLevel);  // always fits
    const size_t prefixLen = cPrefix != nullptr ? strlen(cPrefix) : 0;
    const size_t fixedLen = headLen + prefixLen;
    const char* pcFormat = cFormat != nullptr ? cFormat : "";

    char szStack[c_StackLineSize];
    char* pcLine = szStack;
    char* pcHeap = nullptr;
    size_t cap = sizeof szStack;  // room for the line and a terminator
    size_t textLen = fixedLen + 2 <= cap ? FormatText(szStack + fixedLen, cap - fixedLen, pcFormat, ap)
                                         : FormatText(nullptr, 0, pcFormat, ap);
    const size_t needed = fixedLen + textLen + 2;
    if (needed > cap && (pcHeap = (char*)malloc(needed)) != nullptr) {
        pcLine = pcHeap;
        cap = needed;
        FormatText(pcLine + fixedLen, textLen + 1, pcFormat, ap);
    }
    const size_t len = fixedLen + textLen < cap - 2 ? fixedLen + textLen : cap - 2;
    memcpy(pcLine, szHead, headLen < len ? headLen : len);
    if (prefixLen > 0 && len > headLen) {
        memcpy(pcLine + headLen, cPrefix, prefixLen < len - headLen ? prefixLen : len - headLen);
    }
    pcLine[len] = '\n';
    DeliverLine(cFileName, pcLine, len + 1);
    free(pcHeap);
}

}  // namespace

void KX_MsgOut_LogFileName(char (&szName)[KX_LOG_PATH_SIZE], const char* cDefault) {
    // One byte more than the path holds: an expansion that fills it does not fit.
    char szWide[KX_LOG_PATH_SIZE + 1];
    const int iLen = getEnvString(szWide, "KX_LogFileName", cDefault, (int)sizeof szWide);
    if (iLen >= 0 && iLen < (int)sizeof szName) {
        memcpy(szName, szWide, (size_t)iLen + 1);
        return;
    }
    ExpandEnvironmentStrings(cDefault, szName, (int)sizeof szName);
}

bool KX_MsgOut_Wanted(long lLevel) { return lLevel <= CurrentTraceLevel(); }

void KX_MsgOut_PrefixedV(const char* cFileName, long lLevel, const char* cPrefix, const char* cFormat, va_list ap) {
    const long lTraceLevel = CurrentTraceLevel();
    if (lLevel > lTraceLevel) return;
    WriteLine(cFileName, lTraceLevel, lLevel, cPrefix, cFormat, ap);
}

void KX_MsgOut(const char* cFileName, long Level, const char* cFormat, ...) {
    va_list ap;
    va_start(ap, cFormat);
    KX_MsgOut_PrefixedV(cFileName, Level, nullptr, cFormat, ap);
    va_end(ap);
}

// Every query sets the level it read, nearly always the one already in force: storing only a
// changed value keeps the variable's cache line shared by every thread that tests levels.
void KX_MsgOut_SetTraceLevel(long Level) {
    if (__atomic_load_n(&g_lTraceLevel, __ATOMIC_RELAXED) != Level)
        __atomic_store_n(&g_lTraceLevel, Level, __ATOMIC_RELAXED);
}
