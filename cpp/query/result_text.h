// Result text assembly: header line, row lines, buffer growth, and the final report.
#ifndef KX_RESULT_TEXT_H
#define KX_RESULT_TEXT_H

#include "query/query_call.h"

namespace kxq {

// Appends the record at pRecord (q.lRecLen bytes, already checked to lie in the segment) as one row
// line and counts it; replaces the buffer by one of twice the size when the text passes half of it.
// 0, or -6 when the larger buffer cannot be had (the old buffer keeps the text, this row included).
int AppendRow(QueryCall& q, const unsigned char* pRecord);

// Before rows are appended that are known in advance (every record of the table): replaces the
// buffer at once by the one that doubling would reach for lRows more row lines, so that the text is
// written without being moved. Best effort: when that buffer cannot be had, or growth would fail on
// the way, nothing changes and the rows grow the buffer step by step as usual.
void ReserveForRows(QueryCall& q, long lRows);

// Test seam: when set, a replacement buffer comes from it (then copied and the old one freed) instead
// of realloc; tests inject failures through it.
extern void* (*g_pfnResultAlloc)(unsigned long lSize);

}  // namespace kxq

#endif  // KX_RESULT_TEXT_H
