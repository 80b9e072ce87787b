// The two halves of getLocalTimeString: reading the clock and expanding a time pattern.
//
// They are apart so that the expansion can be tested with a fixed time, and so that the clock
// read (one gettimeofday and one localtime_r) can be replaced, for example by a per-thread cache
// of the current second's broken-down time, without touching the expansion.
#ifndef KX_TIME_FORMAT_H
#define KX_TIME_FORMAT_H

#include <stddef.h>
#include <time.h>

namespace kxc {

// Reads the current time as local broken-down time and the microseconds within its second.
// Returns false, leaving *ptm and *plUsec unspecified, when the local time cannot be computed.
bool ReadLocalTime(struct tm* ptm, long* plUsec);

// Expands cFormat with the time (tm, lUsec) into cOut of maxSize bytes, under exactly the rules
// of getLocalTimeString: the characters written without the terminator, or 0 when the expansion
// and its terminator do not fit (cOut then holds an empty string when maxSize > 0).
long FormatTime(char* cOut, size_t maxSize, const char* cFormat, const struct tm& tm, long lUsec);

}  // namespace kxc

#endif  // KX_TIME_FORMAT_H
