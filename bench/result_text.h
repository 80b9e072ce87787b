// The library's result text, written straight from stored records: the header line of the item
// table, then one row line per record (every column as stored, tab-separated, ended by a line
// feed). The raw and LMDB baselines both build their results this way.
//
// Thread safety: functions of their arguments.
#ifndef KX_BENCH_RESULT_TEXT_H
#define KX_BENCH_RESULT_TEXT_H

#include <string.h>

#include "bench_data.h"

namespace kxb {

// Writes the row line of the 72-byte record at pRecord; returns the end of what was written.
inline char* PutRow(char* p, const unsigned char* pRecord) {
    long lOfs = 0;
    for (int c = 0; c < COL_COUNT; c++) {
        memcpy(p, pRecord + lOfs, (size_t)c_ColumnSizes[c]);
        p += c_ColumnSizes[c];
        *p++ = '\t';
        lOfs += c_ColumnSizes[c];
    }
    p[-1] = '\n';
    return p;
}

// Writes the item table's header line; returns the end of what was written.
inline char* PutHeader(const Published& d, char* p) {
    memcpy(p, d.itemHeader.data(), d.itemHeader.size());
    return p + d.itemHeader.size();
}

// Ends the text at p; returns its length.
inline long Finish(char* out, char* p) {
    *p = 0;
    return p - out;
}

}  // namespace kxb

#endif  // KX_BENCH_RESULT_TEXT_H
