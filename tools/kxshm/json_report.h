// The --json forms of inspect and check: one JSON document on standard output with what the text
// forms print. Texts read from segments are not trusted to be UTF-8; invalid bytes are replaced.
#ifndef KXSHM_JSON_REPORT_H
#define KXSHM_JSON_REPORT_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace kxshm {

// inspect --json: the management segment, trace level, directory faces, groups and every face's
// tables and patterns. Exit status as inspect's.
int InspectJson(key_t key);

struct CheckCounts {
    size_t groups = 0, faces = 0, tables = 0, patterns = 0, indexes = 0;
};
// check --json: the problems as {where, what} and the counts of what was checked.
void PrintCheckJson(const std::vector<std::pair<std::string, std::string>>& problems, const CheckCounts& counts);

}  // namespace kxshm

#endif  // KXSHM_JSON_REPORT_H
