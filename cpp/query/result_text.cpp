// The result text: header line, row lines with buffer growth by doubling, and the final report.
//
// From the header on the buffer always holds a terminated text, and the write position stands on
// its terminator, so a query that ends early leaves a well-formed text for the fetch.
#include "query/result_text.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "query/call_log.h"
#include "query/layout_check.h"
#include "query/result_slots.h"

namespace kxq {

void* (*g_pfnResultAlloc)(unsigned long lSize) = nullptr;

namespace {

const size_t c_NameSize = sizeof(((ST_ColumnDef*)0)->ColumnName);

// Replaces the buffer by one of twice the size; -6 when it cannot be had or passes INT32_MAX.
int GrowBuffer(QueryCall& q) {
    long lText = q.pWrite - q.pBufStart;
    long lNewSize = q.lBufSize * 2;
    char* pNew = nullptr;
    if (lNewSize <= 2147483647L) {
        // realloc keeps the text (and, on failure, leaves the old buffer as it was); an injected
        // allocator gets the same outcome through allocate, copy and free.
        if (!g_pfnResultAlloc) {
            pNew = (char*)realloc(q.pBufStart, (size_t)lNewSize);
        } else if ((pNew = (char*)g_pfnResultAlloc((unsigned long)lNewSize)) != nullptr) {
            memcpy(pNew, q.pBufStart, (size_t)lText + 1);
            free(q.pBufStart);
        }
    }
    if (!pNew) {
        CallLog(q.id, 0, "realloc エラー発生!! DATA[%-100s]", q.pBufStart);
        return -6;
    }
    q.pBufStart = pNew;
    q.pWrite = pNew + lText;
    q.lBufSize = lNewSize;
    RecordReplacedBuffer(q.iSlot, pNew);
    return 0;
}

}  // namespace

int WriteHeader(QueryCall& q) {
    char* p = q.pBufStart;
    for (long c = 0; c < q.tblDef.TblColNum; c++) {
        const char* cName = (const char*)ColumnName(q.data, q.tblDef, c);
        size_t l = strnlen(cName, c_NameSize);
        memcpy(p, cName, l);
        p += l;
        *p++ = '\t';
    }
    p[-1] = '\n';  // the column list holds at least one column (checked with the table)
    *p = 0;
    q.pWrite = p;
    q.lRowCount = 0;
    q.lBufSize = KX_RESULT_FIRST_BUFFER;
    return 0;
}

namespace {

// Width of column c of the checked column list (unaligned in the segment, so read by copy).
inline long ColumnWidth(const QueryCall& q, long c) {
    if (!q.pColumns) return ColumnSize(q.data, q.tblDef, c);
    long lSize;
    memcpy(&lSize, q.pColumns + c * (long)sizeof(ST_ColumnDef) + offsetof(ST_ColumnDef, ColumnSize), sizeof lSize);
    return lSize;
}

// One field's bytes; up to 16 of them with two overlapping fixed-size moves instead of a call.
inline void CopyField(char* pDst, const unsigned char* pSrc, size_t n) {
    if (n >= 8 && n <= 16) {
        memcpy(pDst, pSrc, 8);
        memcpy(pDst + n - 8, pSrc + n - 8, 8);
    } else if (n >= 4 && n < 8) {
        memcpy(pDst, pSrc, 4);
        memcpy(pDst + n - 4, pSrc + n - 4, 4);
    } else if (n < 4) {
        for (size_t i = 0; i < n; i++) pDst[i] = (char)pSrc[i];
    } else {
        memcpy(pDst, pSrc, n);
    }
}

}  // namespace

int AppendRow(QueryCall& q, const unsigned char* pRecord) {
    char* p = q.pWrite;
    long lOfs = 0;
    for (long c = 0; c < q.tblDef.TblColNum; c++) {
        long lSize = ColumnWidth(q, c);
        CopyField(p, pRecord + lOfs, (size_t)lSize);
        p += lSize;
        *p++ = '\t';
        lOfs += lSize;
    }
    p[-1] = '\n';
    *p = 0;
    q.pWrite = p;
    q.lRowCount++;
    if (q.pWrite - q.pBufStart > q.lBufSize / 2) return GrowBuffer(q);
    return 0;
}

namespace {

// Logs the text with blanks for fill bytes; left out when the copy cannot be had.
void LogResultText(const QueryCall& q) {
    size_t lLen = strlen(q.pBufStart);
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
    if (q.lRowCount > 0) {
        if (q.lTraceLevel > 0 && CallLogWanted(1)) LogResultText(q);
        return (int)strlen(q.pBufStart);
    }
    if (CallLogWanted(1)) LogNoMatch(q);
    return 0;
}

}  // namespace kxq
