// What kxshm query adds to a library result: it reads what is published under the key (the same
// views as inspect) to name the table, pattern or parameter that is wrong, list what exists, and
// warn about NAME=VALUE pairs the pattern does not use.
#ifndef KXSHM_QUERY_ADVICE_H
#define KXSHM_QUERY_ADVICE_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace kxshm {

struct QueryRequest {
    key_t key = 0;
    std::string table, pattern;
    std::vector<std::pair<std::string, std::string>> pairs;  // NAME=VALUE in command-line order
};

struct QueryAdvice {
    std::vector<std::string> warnings;  // printed whatever the result
    std::vector<std::string> errors;    // why the query failed and what to do
    int status = -1;                    // the exit status the cause calls for; -1 keeps the usual one
};

// Advice for a query that returned rc. Reads only; what cannot be read adds nothing.
QueryAdvice AdviseQuery(const QueryRequest& r, int rc);

}  // namespace kxshm

#endif  // KXSHM_QUERY_ADVICE_H
