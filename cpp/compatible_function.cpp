// Common functions of the library: time strings, environment lookup, the lock table, tokens and trims.
//
// Everything here but the lock table is free of state. The lock table is a fixed array of plain
// mutexes that initLock sets up once; its count is published with a release store, so a thread
// that sees a non-zero count also sees the initialised mutexes.
#include "compatible_function.h"

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include "time_format.h"

// ---- Time strings ----

namespace {

// Writes `digits` decimal digits of num (zero-padded, higher digits dropped) when they and a
// terminator fit in the remaining size; otherwise ends the expansion by setting the size to 0.
void strnumber(int num, int digits, char** out, size_t* count) {
    if (digits < 0 || (size_t)digits >= *count) {
        *count = 0;
        return;
    }
    unsigned int uValue = num < 0 ? 0u - (unsigned int)num : (unsigned int)num;
    for (int i = digits - 1; i >= 0; --i) {
        (*out)[i] = (char)('0' + uValue % 10);
        uValue /= 10;
    }
    *out += digits;
    *count -= (size_t)digits;
}

// The two letters of %P / %p. Like a number, they need room for themselves and a terminator;
// without it the expansion ends with result 0 rather than writing half of them.
void strletters(char cFirst, char cSecond, char** out, size_t* count) {
    if (*count < 3) {
        *count = 0;
        return;
    }
    (*out)[0] = cFirst;
    (*out)[1] = cSecond;
    *out += 2;
    *count -= 2;
}

// Handles the directive character after a "%". Characters outside the table write nothing.
void PutDirective(char cDirective, const struct tm& tm, long lUsec, char** out, size_t* count) {
    const bool bMorning = tm.tm_hour < 12;
    switch (cDirective) {
    case 'Y': strnumber((tm.tm_year / 100 + 19) * 100 + tm.tm_year % 100, 4, out, count); break;
    case 'y': strnumber(tm.tm_year % 100, 2, out, count); break;
    case 'm': strnumber(tm.tm_mon + 1, 2, out, count); break;
    case 'd': strnumber(tm.tm_mday, 2, out, count); break;
    case 'H': strnumber(tm.tm_hour, 2, out, count); break;
    case 'h': strnumber(bMorning ? tm.tm_hour : tm.tm_hour - 12, 2, out, count); break;
    case 'M': strnumber(tm.tm_min, 2, out, count); break;
    case 'S': strnumber(tm.tm_sec, 2, out, count); break;
    case 'U': strnumber((int)lUsec, 6, out, count); break;
    case 'u': strnumber((int)(lUsec / 1000), 3, out, count); break;
    case 'P': strletters(bMorning ? 'A' : 'P', 'M', out, count); break;
    case 'p': strletters(bMorning ? 'a' : 'p', 'm', out, count); break;
    case '%':
        *(*out)++ = '%';
        --*count;
        break;
    default: break;
    }
}

}  // namespace

namespace kxc {

namespace {

// localtime_r serialises every caller of the process on one lock; the broken-down time of a given
// second never changes, so each thread keeps the one of the last second it converted.
struct SecondCache {
    bool bValid;
    time_t tSecond;
    struct tm tm;
};
thread_local SecondCache t_second = {false, 0, {}};

}  // namespace

bool ReadLocalTime(struct tm* ptm, long* plUsec) {
    struct timeval tv;
    if (gettimeofday(&tv, nullptr) != 0) return false;
    time_t tSeconds = tv.tv_sec;
    SecondCache& c = t_second;
    if (!c.bValid || c.tSecond != tSeconds) {
        c.bValid = false;
        if (localtime_r(&tSeconds, &c.tm) == nullptr) return false;
        c.tSecond = tSeconds;
        c.bValid = true;
    }
    *ptm = c.tm;
    *plUsec = (long)tv.tv_usec;
    return true;
}

long FormatTime(char* cOut, size_t maxSize, const char* cFormat, const struct tm& tm, long lUsec) {
    if (cOut == nullptr) maxSize = 0;
    const char* pcPattern = cFormat != nullptr ? cFormat : "";
    char* pcOut = cOut;
    size_t count = maxSize;
    while (count != 0) {
        // The characters up to the next "%" are copied as one run, as far as the size allows.
        const char* pcRunEnd = strchrnul(pcPattern, '%');
        size_t lRun = (size_t)(pcRunEnd - pcPattern);
        if (lRun > 0) {
            if (lRun > count) lRun = count;
            memcpy(pcOut, pcPattern, lRun);
            pcOut += lRun;
            pcPattern += lRun;
            count -= lRun;
            continue;
        }
        if (*pcPattern == '\0') break;
        ++pcPattern;  // over the "%"
        char cDirective = *pcPattern;
        if (cDirective == '\0') break;  // a lone trailing "%" writes nothing
        ++pcPattern;
        PutDirective(cDirective, tm, lUsec, &pcOut, &count);
    }
    if (count == 0) {
        // Did not fit: leave an empty text, since callers do not look at the result.
        if (maxSize > 0) cOut[0] = '\0';
        return 0;
    }
    *pcOut = '\0';
    return (long)(maxSize - count);
}

}  // namespace kxc

long getLocalTimeString(char* cOutputString, size_t maxStringSize, const char* cFormatString) {
    struct tm tm;
    long lUsec = 0;
    if (!kxc::ReadLocalTime(&tm, &lUsec)) return -1;
    return kxc::FormatTime(cOutputString, maxStringSize, cFormatString, tm, lUsec);
}

// ---- Environment lookup ----

namespace {

// The output of an expansion: never more than cap characters, always terminated.
struct ExpandOutput {
    char* pcBuf;
    size_t len;
    size_t cap;

    void Append(const char* pcText, size_t n) {
        if (pcText == nullptr) return;
        size_t room = cap - len;
        if (n > room) n = room;
        memcpy(pcBuf + len, pcText, n);
        len += n;
        pcBuf[len] = '\0';
    }
    void Append(const char* pcText) {
        if (pcText != nullptr) Append(pcText, strlen(pcText));
    }
};

// The value of the variable named by the n bytes at pcName, or null when it is unset. Names are
// copied to be terminated; a short one on the stack, a longer one on the heap (unset if that fails).
const char* LookupEnv(const char* pcName, size_t n) {
    if (n == 0) return nullptr;
    char szSmall[256];
    if (n < sizeof szSmall) {
        memcpy(szSmall, pcName, n);
        szSmall[n] = '\0';
        return getenv(szSmall);
    }
    char* pcHeap = (char*)malloc(n + 1);
    if (pcHeap == nullptr) return nullptr;
    memcpy(pcHeap, pcName, n);
    pcHeap[n] = '\0';
    const char* pcValue = getenv(pcHeap);
    free(pcHeap);
    return pcValue;
}

}  // namespace

// The input is only read, so it is expanded in place: no scratch copy is needed.
int ExpandEnvironmentStrings(const char* szInputBuffer, char* szOutputBuffer, int nSize) {
    if (szOutputBuffer == nullptr || nSize <= 0) return 0;
    ExpandOutput out{szOutputBuffer, 0, (size_t)nSize - 1};
    szOutputBuffer[0] = '\0';
    const char* pcPos = szInputBuffer != nullptr ? szInputBuffer : "";
    const char* pcDollar;
    while ((pcDollar = strchr(pcPos, '$')) != nullptr) {
        out.Append(pcPos, (size_t)(pcDollar - pcPos));
        const char* pcName = pcDollar + 1;
        if (*pcName == '(') {
            const char* pcClose = strchr(pcName + 1, ')');
            if (pcClose == nullptr) {  // "$(" without ")" stays as text
                out.Append(pcDollar, 2);
                pcPos = pcName + 1;
                continue;
            }
            out.Append(LookupEnv(pcName + 1, (size_t)(pcClose - pcName - 1)));
            pcPos = pcClose + 1;
            continue;
        }
        const char* pcSlash = strchr(pcName, '/');
        if (pcSlash == nullptr) {  // the name runs to the end of the input
            out.Append(LookupEnv(pcName, strlen(pcName)));
            return (int)out.len;
        }
        out.Append(LookupEnv(pcName, (size_t)(pcSlash - pcName)));
        out.Append("/", 1);
        pcPos = pcSlash + 1;
    }
    out.Append(pcPos);
    return (int)out.len;
}

int getEnvString(char* outputBuffer, const char* inputEnvName, const char* DefaultString, int maxOutputSize) {
    const char* pcValue = inputEnvName != nullptr ? getenv(inputEnvName) : nullptr;
    return ExpandEnvironmentStrings(pcValue != nullptr ? pcValue : DefaultString, outputBuffer, maxOutputSize);
}

long getEnvLong(const char* inputEnvName, long DefaultData) {
    const char* pcValue = inputEnvName != nullptr ? getenv(inputEnvName) : nullptr;
    if (pcValue == nullptr) return DefaultData;
    return strtol(pcValue, nullptr, 0);
}

// ---- Lock table ----

pthread_mutex_t mutex[10];
int mutexCount = 0;

namespace {
const int c_MutexCapacity = (int)(sizeof mutex / sizeof mutex[0]);

bool IsLockNumber(int mutexNo) { return mutexNo >= 0 && mutexNo < __atomic_load_n(&mutexCount, __ATOMIC_ACQUIRE); }
}  // namespace

int initLock(int mutexNum) {
    if (__atomic_load_n(&mutexCount, __ATOMIC_ACQUIRE) != 0) return -2;
    if (mutexNum <= 0 || mutexNum > c_MutexCapacity) return -1;
    // The guarded stretches are a few loads and stores long, so a contended lock is worth a short
    // spin before the thread sleeps in the kernel; the locking rules are those of a normal mutex.
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    for (int i = 0; i < mutexNum; ++i) pthread_mutex_init(&mutex[i], &attr);
    pthread_mutexattr_destroy(&attr);
    __atomic_store_n(&mutexCount, mutexNum, __ATOMIC_RELEASE);
    return 0;
}

int startLock(int mutexNo) {
    if (!IsLockNumber(mutexNo)) return -1;
    pthread_mutex_lock(&mutex[mutexNo]);
    return 0;
}

int endLock(int mutexNo) {
    if (!IsLockNumber(mutexNo)) return -1;
    pthread_mutex_unlock(&mutex[mutexNo]);
    return 0;
}

// ---- Tokens and trims ----

namespace {

const size_t c_SectionDepth = 50;

// The sections open at the current character of a token, innermost last. Openers beyond its
// capacity are only counted, not recorded; while any are counted, the next closer (a quote or
// ")") closes one of them, so nesting stays balanced without writing past the stack.
struct SectionStack {
    char cSectionStack[c_SectionDepth];
    size_t depth = 0;
    size_t ignored = 0;

    bool Open() const { return depth > 0; }
    void Push(char c) {
        if (depth < c_SectionDepth) {
            cSectionStack[depth++] = c;
        } else {
            ++ignored;
        }
    }
    // A quote closes the section it opened, or else opens one.
    void Quote(char c) {
        if (ignored > 0) {
            --ignored;
        } else if (depth > 0 && cSectionStack[depth - 1] == c) {
            --depth;
        } else {
            Push(c);
        }
    }
    // ")" inside a section closes a "(" on top; on top of a quote it does nothing.
    void CloseParen() {
        if (ignored > 0) {
            --ignored;
        } else if (depth > 0 && cSectionStack[depth - 1] == '(') {
            --depth;
        }
    }
};

}  // namespace

char* strtokEX(char** pcStartString, const char* pcTokenSep, int iOption) {
    static char s_szEmpty[1];
    if (pcStartString == nullptr || *pcStartString == nullptr) return s_szEmpty;
    const char* pcSep = pcTokenSep != nullptr ? pcTokenSep : "";
    const bool bDquote = (iOption & STRTOKEX_NO_DQUOTE) == 0;
    const bool bSquote = (iOption & STRTOKEX_NO_SQUOTE) == 0;
    const bool bParen = (iOption & STRTOKEX_NO_PAREN) == 0;

    char* pcToken = *pcStartString + strspn(*pcStartString, pcSep);
    SectionStack sections;
    for (char* pc = pcToken;; ++pc) {
        const char c = *pc;
        if (c == '\0') {
            *pcStartString = nullptr;
            return pcToken;
        }
        bool bEnd = false;
        if (!sections.Open() && strchr(pcSep, c) != nullptr) {
            bEnd = true;
        } else if ((c == '"' && bDquote) || (c == '\'' && bSquote)) {
            sections.Quote(c);
        } else if (c == '(' && bParen) {
            sections.Push(c);
        } else if (c == ')' && bParen) {
            if (sections.Open()) {
                sections.CloseParen();
            } else {
                bEnd = true;  // an unmatched ")" ends the token like a separator
            }
        }
        if (bEnd) {
            *pc = '\0';
            *pcStartString = pc + 1;
            return pcToken;
        }
    }
}

char* strLTrim(char* inputBuffer) {
    if (inputBuffer == nullptr) return nullptr;
    while (*inputBuffer == ' ') ++inputBuffer;
    return inputBuffer;
}

// The trailing scan stops at the returned pointer, so a text of blanks only becomes empty there
// and the leading blanks stay untouched before it.
char* strTrim(char* inputBuffer) {
    char* pcStart = strLTrim(inputBuffer);
    if (pcStart == nullptr) return nullptr;
    size_t len = strlen(pcStart);
    while (len > 0 && pcStart[len - 1] == ' ') pcStart[--len] = '\0';
    return pcStart;
}
