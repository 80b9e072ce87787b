// Index key layout: where the key fields of a pattern's index lie in an index row.
//
// The key terms are the terms whose operator is exactly "=", in term order. Key p, for key term j,
// lies Leftlen[j] bytes wide at IndexLeftpos[p]: the running sum of ColumnSize of column list ENTRY
// j' for each earlier key term j' (the entry at the term's position, which is the named column when
// key term j names column j). That is how the loader lays the keys out; the query module's index
// search and the segment checker both take the layout from here.
//
// Thread safety: reads the given QueryCall and segment only.
#ifndef KX_INDEX_KEYS_H
#define KX_INDEX_KEYS_H

#include "query/query_call.h"

namespace kxq {

// Where the key fields lie in an index row. Index_Pos ends with -1 after the last key.
struct IndexKeys {
    int Index_Pos[KX_TERM_SLOTS + 1];
    int IndexLeftpos[KX_TERM_SLOTS];
    long lKeyEnd;                   // end of the furthest key field within a row
    long lRightLen[KX_TERM_SLOTS];  // strlen of each key's bound value, kept as the text form trims it
};

// Lays out the key terms of q (terms resolved by ResolveColumns; the column list checked) in k.
// Null when every key term has a column entry at its term number and there is at least one key
// term; else a fixed text naming the fault. On a key term without its entry, k holds the keys up
// to and including that one (its offset set, lKeyEnd not yet counting it); with no key term, k
// holds none. Logs nothing.
const char* LayoutIndexKeys(const QueryCall& q, IndexKeys* k);

}  // namespace kxq

#endif  // KX_INDEX_KEYS_H
