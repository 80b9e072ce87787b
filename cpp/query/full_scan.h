// Choice of search strategy, and the full scan: every record of the data area in stored order,
// tested in the scan form of the row predicate.
//
// Thread safety: works on one query's own QueryCall and only reads the segment.
#ifndef KX_FULL_SCAN_H
#define KX_FULL_SCAN_H

#include "query/query_call.h"

namespace kxq {

// True for the two all-rows patterns (q.bAllRows, decided from row 2 when the call began) and for an
// index start (AcPt[3]) of exactly twelve zeros; every other pattern is searched by its index.
bool UsesFullScan(const QueryCall& q);

// Visits the q.lRecLen-byte records of the data area (TblDataPos, TblDataLen of q.tblDef, already
// checked to lie in the segment as a whole number of records of a positive length) in stored order.
// All-rows patterns accept every record; others accept what the scan form accepts. Each accepted
// record is appended through AppendRow. 0, or -5 (connective error) / -6 (result buffer) at once.
int RunFullScan(QueryCall& q);

}  // namespace kxq

#endif  // KX_FULL_SCAN_H
