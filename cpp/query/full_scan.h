// Full scan: every record of the data area in stored order, tested in the scan form.
#ifndef KX_FULL_SCAN_H
#define KX_FULL_SCAN_H

#include "query/query_call.h"

namespace kxq {

// True for the two all-rows patterns and for an index start of exactly twelve zeros.
bool UsesFullScan(const QueryCall& q);
// 0, or -5 / -6.
int RunFullScan(QueryCall& q);

}  // namespace kxq

#endif  // KX_FULL_SCAN_H
