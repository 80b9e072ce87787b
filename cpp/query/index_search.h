// Index search: the key terms (operator exactly "=") locate their fields in the index rows, a
// two-phase binary search finds the first and the last index row equal on every key, and each
// candidate record of that range is checked by the verification form of the row predicate.
//
// Index rows are rowNm (AcPt[5]) rows of recLn (AcPt[4]) bytes from stPos (AcPt[3]) in the data
// segment. Key p, for key term j, lies Leftlen[j] bytes wide at IndexLeftpos[p]: the running sum of
// ColumnSize of column list ENTRY j' for each earlier key term j' (the entry at the term's position,
// which is the named column when key term j names column j). The last 12 bytes of a row hold the
// record's decimal byte offset in the data area.
//
// The first-match phase probes lower middles and keeps a matching row inside its range; the
// last-match phase restarts from the first match with the range's end reset to the last row and
// probes upper middles. At trace level 9 each probe writes two lines, so the probe sequence can be
// read from the log.
//
// Thread safety: works on one query's own QueryCall and only reads the segment.
#ifndef KX_INDEX_SEARCH_H
#define KX_INDEX_SEARCH_H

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

// Appends each accepted candidate through AppendRow, in index order. 0 (also when nothing matched),
// -5 (connective error), -6 (result buffer), or -7 when the pattern has no key term, a key term's
// number has no column list entry, the index area or a row's key fields and record position do not
// fit the segment, or a record position leaves no room for a whole record inside the data area.
int RunIndexSearch(QueryCall& q);

}  // namespace kxq

#endif  // KX_INDEX_SEARCH_H
