/*
 * Formats a finite double with std::to_chars, which ignores the locale and writes no terminating
 * NUL.
 */
#include "number_conversion.h"

#include <math.h>

#include <charconv>

namespace kxshm {

std::string ShortestRealText(double d) {
    if (!isfinite(d)) return "";
    char buf[64];
    std::to_chars_result r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

}  // namespace kxshm
