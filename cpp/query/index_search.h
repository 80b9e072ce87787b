// Index search: two-phase binary search for the first and last index row equal on every key term,
// then verification of each candidate record.
#ifndef KX_INDEX_SEARCH_H
#define KX_INDEX_SEARCH_H

#include "query/query_call.h"

namespace kxq {

// 0, or -5 / -6 / -7.
int RunIndexSearch(QueryCall& q);

}  // namespace kxq

#endif  // KX_INDEX_SEARCH_H
