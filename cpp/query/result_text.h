// Result text assembly: header line, row lines, buffer growth, and the final report.
#ifndef KX_RESULT_TEXT_H
#define KX_RESULT_TEXT_H

#include "query/query_call.h"

namespace kxq {

// Appends the record at pRecord (q.lRecLen bytes, already checked to lie in the segment) as one row
// line and counts it; replaces the buffer by one of twice the size when the text passes half of it.
// 0, or -6 when the larger buffer cannot be had (the old buffer keeps the text, this row included).
int AppendRow(QueryCall& q, const unsigned char* pRecord);

// Appends every record of an area of lLen bytes (a whole number of q.lRecLen-byte records inside
// the segment) as AppendRow would, one after the other; the buffer that doubling would reach is
// taken at once when it can be had (else the rows grow it step by step). 0, or -6 as AppendRow.
int AppendAllRows(QueryCall& q, const unsigned char* pArea, long lLen);

}  // namespace kxq

#endif  // KX_RESULT_TEXT_H
