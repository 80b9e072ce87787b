// Small helpers of several test files: counting a text in a log, and a private key under which
// no segment exists.
#ifndef KX_TEST_TEST_HELPERS_H
#define KX_TEST_TEST_HELPERS_H

#include <stddef.h>
#include <sys/types.h>

#include <string>

namespace kxt {

// How often what occurs in text (overlapping occurrences count).
size_t Count(const std::string& text, const std::string& what);

// A key of this process's own key space under which no segment exists now.
key_t FreeKey();

}  // namespace kxt

#endif  // KX_TEST_TEST_HELPERS_H
