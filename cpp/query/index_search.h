// Index search: the key terms (operator exactly "=") locate their fields in the index rows, a
// two-phase binary search finds the first and the last index row equal on every key, and each
// candidate record of that range is checked by the verification form of the row predicate.
//
// Index rows are rowNm (AcPt[5]) rows of recLn (AcPt[4]) bytes from stPos (AcPt[3]) in the data
// segment; where the keys lie in a row is LayoutIndexKeys' rule (core/index_keys.h), and the last
// 12 bytes of a row hold the record's position (core/record_position.h).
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

// Appends each accepted candidate through AppendRow, in index order. 0 (also when nothing matched),
// -5 (connective error), -6 (result buffer), or -7 when the pattern has no key term, a key term's
// number has no column list entry, the index area or a row's key fields and record position do not
// fit the segment, or a record position leaves no room for a whole record inside the data area.
int RunIndexSearch(QueryCall& q);

}  // namespace kxq

#endif  // KX_INDEX_SEARCH_H
