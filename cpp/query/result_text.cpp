// The result text: header line, row lines with buffer growth by doubling, and the final report.
//
// From the header on the buffer always holds a terminated text, and the write position stands on
// its terminator, so a query that ends early leaves a well-formed text for the fetch.
#include "query/result_text.h"

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/layout_check.h"
#include "query/call_log.h"
#include "query/result_slots.h"

namespace kxq {

void* (*g_pfnResultAlloc)(unsigned long lSize) = nullptr;

namespace {

const size_t c_NameSize = sizeof(((ST_ColumnDef*)0)->ColumnName);

// Moves the text into a buffer of lNewSize bytes (more than the current size) and records it in the
// slot; false, with the old buffer and its text unchanged, when it cannot be had or passes INT32_MAX.
// bRealloc: grow with realloc (which keeps the text), else allocate, copy the text alone and free.
bool ReplaceBuffer(QueryCall& q, long lNewSize, bool bRealloc) {
    if (lNewSize > 2147483647L) return false;
    const long lText = q.pWrite - q.pBufStart;
    char* pNew;
    if (bRealloc && !g_pfnResultAlloc) {
        pNew = (char*)realloc(q.pBufStart, (size_t)lNewSize);
    } else {
        // An injected allocator gets the outcome of realloc through allocate, copy and free.
        pNew = (char*)(g_pfnResultAlloc ? g_pfnResultAlloc((unsigned long)lNewSize) : malloc((size_t)lNewSize));
        if (pNew) {
            memcpy(pNew, q.pBufStart, (size_t)lText + 1);
            free(q.pBufStart);
        }
    }
    if (!pNew) return false;
    q.pBufStart = pNew;
    q.pWrite = pNew + lText;
    q.lBufSize = lNewSize;
    RecordReplacedBuffer(q.iSlot, pNew);
    return true;
}

// Replaces the buffer by one of twice the size; -6 when it cannot be had or passes INT32_MAX.
int GrowBuffer(QueryCall& q) {
    if (ReplaceBuffer(q, q.lBufSize * 2, true)) return 0;
    CallLog(q.id, 0, "realloc エラー発生!! DATA[%-100s]", q.pBufStart);
    return -6;
}

// Zero bytes in a word, as the high bit of each such byte (none: 0).
inline uint64_t ZeroBytes(uint64_t w) { return (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull; }
inline uint32_t ZeroBytes(uint32_t w) { return (w - 0x01010101u) & ~w & 0x80808080u; }

}  // namespace

int WriteHeader(QueryCall& q) {
    // The names are read again here after the table's check; a column list rewritten since then
    // could hold longer names, so the line is cut where the check's bound (half the first buffer)
    // would be passed.
    const long lBound = KX_RESULT_FIRST_BUFFER / 2;
    char* p = q.pBufStart;
    for (long c = 0; c < q.tblDef.TblColNum; c++) {
        const char* cName = (const char*)ColumnName(q.data, q.tblDef, c);
        long l = (long)strnlen(cName, c_NameSize);
        const long lRoom = lBound - 1 - (p - q.pBufStart);
        if (l > lRoom) l = lRoom > 0 ? lRoom : 0;
        if (lRoom < 0) break;
        memcpy(p, cName, (size_t)l);
        p += l;
        *p++ = '\t';
    }
    p[-1] = '\n';  // the column list holds at least one column (checked with the table)
    *p = 0;
    q.pWrite = p;
    q.lRowCount = 0;
    q.bZeroInText = false;
    q.lBufSize = KX_RESULT_FIRST_BUFFER;
    return 0;
}

namespace {

// One field's bytes, with a test for zero bytes folded into the copy when bDetect (nonzero when the
// field holds one). Up to 32 bytes are moved as overlapping fixed-size words instead of a call.
template <bool bDetect = true>
inline uint64_t CopyField(char* pDst, const unsigned char* pSrc, size_t n) {
    if (n >= 8 && n <= 32) {
        uint64_t a, b;
        memcpy(&a, pSrc, 8);
        memcpy(&b, pSrc + n - 8, 8);
        memcpy(pDst, &a, 8);
        memcpy(pDst + n - 8, &b, 8);
        uint64_t z = bDetect ? ZeroBytes(a) | ZeroBytes(b) : 0;
        if (n > 16) {
            uint64_t c, d;
            memcpy(&c, pSrc + 8, 8);
            memcpy(&d, pSrc + n - 16, 8);
            memcpy(pDst + 8, &c, 8);
            memcpy(pDst + n - 16, &d, 8);
            if (bDetect) z |= ZeroBytes(c) | ZeroBytes(d);
        }
        return z;
    }
    if (n >= 4 && n < 8) {
        uint32_t a, b;
        memcpy(&a, pSrc, 4);
        memcpy(&b, pSrc + n - 4, 4);
        memcpy(pDst, &a, 4);
        memcpy(pDst + n - 4, &b, 4);
        return bDetect ? ZeroBytes(a) | ZeroBytes(b) : 0;
    }
    if (n < 4) {
        uint64_t z = 0;
        for (size_t i = 0; i < n; i++) {
            pDst[i] = (char)pSrc[i];
            if (bDetect) z |= pSrc[i] == 0;
        }
        return z;
    }
    memcpy(pDst, pSrc, n);
    return bDetect && memchr(pSrc, 0, n) != nullptr;
}

// Zero bytes anywhere in the n >= 8 bytes at p (nonzero when there is one), a word at a time.
inline uint64_t ZeroBytesIn(const unsigned char* p, long n) {
    uint64_t z = 0, w;
    long i = 0;
    for (; i + 8 <= n; i += 8) {
        memcpy(&w, p + i, 8);
        z |= ZeroBytes(w);
    }
    if (i < n) {
        memcpy(&w, p + n - 8, 8);
        z |= ZeroBytes(w);
    }
    return z;
}

}  // namespace

int AppendRow(QueryCall& q, const unsigned char* pRecord) {
    // Held in locals: the stores into the text may alias anything, which would make every field of
    // q a fresh load for each column.
    const long lCols = q.tblDef.TblColNum, lRecLen = q.lRecLen;
    const unsigned char* pWidth = q.pColumns + offsetof(ST_ColumnDef, ColumnSize);  // unaligned
    char* p = q.pWrite;
    long lOfs = 0;
    uint64_t z = 0;
    for (long c = 0; c < lCols; c++, pWidth += sizeof(ST_ColumnDef)) {
        long lSize;
        memcpy(&lSize, pWidth, sizeof lSize);
        // The widths were checked with the table but are read from the segment again: a column list
        // rewritten since then is held to the checked record, so no copy leaves it or the buffer.
        if ((unsigned long)lSize > (unsigned long)(lRecLen - lOfs)) lSize = lRecLen - lOfs;
        z |= CopyField(p, pRecord + lOfs, (size_t)lSize);
        p += lSize;
        *p++ = '\t';
        lOfs += lSize;
    }
    p[-1] = '\n';
    *p = 0;
    q.pWrite = p;
    q.bZeroInText |= z != 0;
    q.lRowCount++;
    if (p - q.pBufStart > q.lBufSize / 2) return GrowBuffer(q);
    return 0;
}

namespace {

// Before rows are appended that are known in advance: replaces the buffer at once by the one that
// doubling would reach for lRows more row lines, so that the text is written without being moved.
// Best effort: when that buffer cannot be had, or growth would fail on the way, nothing changes and
// the rows grow the buffer step by step as usual.
void ReserveForRows(QueryCall& q, long lRows) {
    const long lLine = q.lRecLen + q.tblDef.TblColNum;
    if (lRows <= 0 || lLine <= 0 || lRows > (KX_RESULT_MAX_BUFFER / 2) / lLine) return;
    const long lFinal = (q.pWrite - q.pBufStart) + lRows * lLine;
    long lSize = q.lBufSize;
    while (lFinal > lSize / 2 && lSize <= KX_RESULT_MAX_BUFFER / 2) lSize *= 2;
    if (lFinal > lSize / 2 || lSize == q.lBufSize) return;  // growth would fail on the way, or none needed
    ReplaceBuffer(q, lSize, false);
}

const long c_SnapshotColumns = 32;  // widths of narrower tables are read once per all-rows scan

}  // namespace

int AppendAllRows(QueryCall& q, const unsigned char* pArea, long lLen) {
    ReserveForRows(q, lLen / q.lRecLen);
    const long lCols = q.tblDef.TblColNum, lRecLen = q.lRecLen;
    if (lCols > c_SnapshotColumns || lRecLen < 8) {
        for (long lOfs = 0; lOfs < lLen; lOfs += lRecLen) {
            int rc = AppendRow(q, pArea + lOfs);
            if (rc != 0) return rc;
        }
        return 0;
    }
    // The widths as AppendRow takes them (held to the checked record), read once for all rows.
    long lWidth[c_SnapshotColumns], lStart[c_SnapshotColumns];
    const unsigned char* pWidth = q.pColumns + offsetof(ST_ColumnDef, ColumnSize);
    for (long c = 0, lOfs = 0; c < lCols; c++, pWidth += sizeof(ST_ColumnDef)) {
        long lSize;
        memcpy(&lSize, pWidth, sizeof lSize);
        if ((unsigned long)lSize > (unsigned long)(lRecLen - lOfs)) lSize = lRecLen - lOfs;
        lWidth[c] = lSize;
        lStart[c] = lOfs;
        lOfs += lSize;
    }
    const long lHalf = q.lBufSize / 2;
    char* p = q.pWrite;
    uint64_t z = 0;
    for (long lOfs = 0; lOfs < lLen; lOfs += lRecLen) {
        const unsigned char* pRecord = pArea + lOfs;
        // The fields of all rows cover the record: its zero bytes are looked for in one sweep of
        // whole words (a byte outside the fields could only send the length to strlen, which is
        // exact either way).
        z |= ZeroBytesIn(pRecord, lRecLen);
        for (long c = 0; c < lCols; c++) {
            CopyField<false>(p, pRecord + lStart[c], (size_t)lWidth[c]);
            p[lWidth[c]] = '\t';
            p += lWidth[c] + 1;
        }
        p[-1] = '\n';
        *p = 0;
        q.lRowCount++;
        if (p - q.pBufStart > lHalf) {
            q.pWrite = p;
            q.bZeroInText |= z != 0;
            int rc = GrowBuffer(q);
            if (rc != 0) return rc;
            return AppendAllRows(q, pRecord + lRecLen, lLen - (lOfs + lRecLen));
        }
    }
    q.pWrite = p;
    q.bZeroInText |= z != 0;
    return 0;
}

namespace {

// Logs the text with blanks for fill bytes; left out when the copy cannot be had.
void LogResultText(const QueryCall& q, size_t lLen) {
    char* pCopy = (char*)malloc(lLen + 1);
    if (!pCopy) return;
    memcpy(pCopy, q.pBufStart, lLen + 1);
    for (size_t i = 0; i < lLen; i++) {
        if (pCopy[i] == KX_FILL_BYTE) pCopy[i] = ' ';
    }
    CallLog(q.id, 1, "[%04d] 件\n%s", (int)q.lRowCount, pCopy);
    free(pCopy);
}

// "[row] " for rows 1 .. prmNum, cut to the line's 1,023 bytes.
void LogNoMatch(const QueryCall& q) {
    char szLine[KX_NOMATCH_LINE_SIZE];
    size_t lUsed = 0;
    szLine[0] = 0;
    for (int r = 1; r <= q.prmNum && lUsed + 1 < sizeof szLine; r++) {
        size_t lRow = strnlen(q.Prm[r], KX_PRM_ROW_SIZE);
        const char* pieces[3] = {"[", q.Prm[r], "] "};
        size_t lens[3] = {1, lRow, 2};
        for (int k = 0; k < 3; k++) {
            size_t l = lens[k] < sizeof szLine - 1 - lUsed ? lens[k] : sizeof szLine - 1 - lUsed;
            memcpy(szLine + lUsed, pieces[k], l);
            lUsed += l;
        }
    }
    szLine[lUsed] = 0;
    LogStamp stamp;  // the report's lines share one timestamp
    CallLogGroup(q.id, stamp, 1, "該当データはありません !!");
    CallLogGroup(q.id, stamp, 1, "inData=%s", szLine);
}

}  // namespace

int Report(QueryCall& q) {
    // The text ends at its write position unless a field brought a zero byte into it. The slot
    // keeps the length for the fetch.
    const long lLen = q.bZeroInText ? (long)strlen(q.pBufStart) : (long)(q.pWrite - q.pBufStart);
    RecordTextLength(q.iSlot, lLen);
    if (q.lRowCount > 0) {
        if (q.lTraceLevel > 0 && CallLogWanted(1)) LogResultText(q, (size_t)lLen);
        return (int)lLen;
    }
    if (CallLogWanted(1)) LogNoMatch(q);
    return 0;
}

}  // namespace kxq
