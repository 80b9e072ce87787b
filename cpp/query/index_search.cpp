// Index search of a query: key terms, the two-phase binary search over the index rows, and the
// verification of each candidate record. Each probe compares at most one key field per key; the
// trace lines and the copy of the key field they show exist only at trace level 9.
#include "query/index_search.h"

#include <string.h>

#include "core/index_keys.h"
#include "core/layout_check.h"
#include "core/record_position.h"
#include "query/call_log.h"
#include "query/result_text.h"
#include "query/row_predicate.h"

namespace kxq {

namespace {

struct IndexArea {
    long stPos;  // offset of the first row in the data segment
    long recLn;  // length of one row
    long rowNm;  // number of rows
};

// The key layout, with a trace line for each key laid out (the one that failed included) before
// any refusal.
int CollectKeys(QueryCall& q, IndexKeys& k) {
    const char* cFault = LayoutIndexKeys(q, &k);
    for (int p = 0; k.Index_Pos[p] != -1; p++) {
        int j = k.Index_Pos[p];
        CallLog(q.id, 9, "Left[%d]=%s : (%d,%d)", j, q.Left[j], k.Index_Pos[p], k.IndexLeftpos[p]);
    }
    return cFault ? RefuseStored(q, cFault) : 0;
}

// Compares key p of row lRow with its term's bound value (text form, numeric terms included) and,
// at trace level 9, writes the probe's two trace lines. Below level 9 the compare takes the text
// form's fast path (CompareTextTerm), which keeps k.lRightLen[p] up to date.
long CompareKey(QueryCall& q, const IndexArea& a, IndexKeys& k, int p, long lRow, long st, long ed) {
    const bool bTrace = q.lTraceLevel > 8;
    int j = k.Index_Pos[p];
    long search = a.stPos + lRow * a.recLn;
    const unsigned char* pKey = q.data.pBase + search + k.IndexLeftpos[p];
    if (!bTrace) return CompareTextTerm(q, j, pKey, q.Leftlen[j], &k.lRightLen[p]);
    char szStored[KX_STORED_TEXT_SIZE];
    long hkk = CompareFieldText(q, j, pKey, szStored);
    CallLog(q.id, 9, "Index比較 行番号=%ld 列番号=%d パラメータ=[%s] メモリ=[%s]", search, j, q.Right[j], szStored);
    CallLog(q.id, 9, "stPos=%ld st=%ld ed=%ld recLn=%ld", a.stPos, st, ed, a.recLn);
    return hkk;
}

// Starts loading key field 0 of row lRow, so that the probe that may come next finds it in cache.
inline void PrefetchRow(const QueryCall& q, const IndexArea& a, const IndexKeys& k, long lRow) {
    __builtin_prefetch(q.data.pBase + a.stPos + lRow * a.recLn + k.IndexLeftpos[0]);
}

// While row lRow of [st, ed] is compared, loads the rows the next probe can take: the middle of the
// lower part and of the upper part (a matching probe stays within a row of one of them), or, at the
// end of the first-match phase, the first probe of the last-match phase. The probe sequence itself
// is not changed.
inline void PrefetchNext(const QueryCall& q, const IndexArea& a, const IndexKeys& k, long st, long ed, long lRow,
                         bool bFirstPhase) {
    if (st == ed) {
        if (bFirstPhase) PrefetchRow(q, a, k, (st + a.rowNm) / 2);
        return;
    }
    long lUpper = bFirstPhase ? 0 : 1;
    if (lRow > st) PrefetchRow(q, a, k, (st + lRow - 1 + lUpper) / 2);
    if (lRow < ed) PrefetchRow(q, a, k, (lRow + 1 + ed + lUpper) / 2);
}

// At the first match: the record of that row is the first candidate, and the last-match phase
// that follows probes, for a key that only this row holds, a chain of rows each nearer to it, all
// of them greater. Their loads are started together, so they overlap instead of following one
// another; for a key held by several rows the chain is only partly taken, which costs nothing.
void PrefetchLastPhase(const QueryCall& q, const IndexArea& a, const IndexKeys& k, long stMatch) {
    const unsigned char* pRow = q.data.pBase + a.stPos + stMatch * a.recLn;
    long lTblRecPos = RecordPosition(pRow + a.recLn - KX_RECPOS_LEN);
    if (RecordInside(q.tblDef, q.lRecLen, lTblRecPos)) {
        const unsigned char* pRecord = q.data.pBase + q.tblDef.TblDataPos + lTblRecPos;
        __builtin_prefetch(pRecord);
        __builtin_prefetch(pRecord + q.lRecLen - 1);
    }
    for (long st = stMatch, ed = a.rowNm - 1; st < ed;) {
        long M = (st + ed + 1) / 2;
        PrefetchRow(q, a, k, M);
        ed = M - 1;
    }
}

// The two-phase binary search. The first-match phase (stMatch -1) probes the lower middle m of
// [st, ed], the last-match phase the upper middle M; every assignment below uses the middle of the
// range just probed, which is the probed row itself. True with *pstMatch / *pedMatch set when the
// search ends with a match.
bool FindRange(QueryCall& q, const IndexArea& a, IndexKeys& k, long* pstMatch, long* pedMatch) {
    // A row count of 0 or less (the loader's text may even read as LONG_MIN) leaves nothing to probe.
    long st = 0, ed = a.rowNm > 0 ? a.rowNm - 1 : -1, stMatch = -1, edMatch = -1;
    int p = 0;
    while (st <= ed) {
        long lRow = stMatch == -1 ? (st + ed) / 2 : (st + ed + 1) / 2;
        if (p == 0) PrefetchNext(q, a, k, st, ed, lRow, stMatch == -1);
        long hkk = CompareKey(q, a, k, p, lRow, st, ed);
        if (hkk != 0) {
            if (st == ed) break;
            if (hkk > 0)
                ed = lRow - 1;
            else
                st = lRow + 1;
            p = 0;
        } else if (k.Index_Pos[p + 1] != -1) {
            p++;  // this key matches: compare the next key on the same row
        } else if (stMatch == -1) {
            if (st != ed) {
                ed = lRow;  // keep the match inside the range
            } else {
                stMatch = st;  // lowest match found: search the highest from here to the last row
                ed = a.rowNm - 1;
                PrefetchLastPhase(q, a, k, stMatch);
            }
            p = 0;
        } else {
            if (st == ed) {
                edMatch = st;
                break;
            }
            st = lRow;
            p = 0;
        }
    }
    CallLog(q.id, 9, "開始行=%ld 終了行=%ld 検索対象行数=%ld", stMatch, edMatch, edMatch - stMatch + 1);
    *pstMatch = stMatch;
    *pedMatch = edMatch;
    return edMatch != -1;
}

// Each candidate row names its record by the 12 decimal characters at its end.
int VerifyCandidates(QueryCall& q, const IndexArea& a, long stMatch, long edMatch) {
    RowPlan plan;
    PlanRow(q, ROW_VERIFY, &plan);
    for (long r = stMatch; r <= edMatch; r++) {
        long lTblRecPos = RecordPosition(q.data.pBase + a.stPos + r * a.recLn + a.recLn - KX_RECPOS_LEN);
        if (!RecordInside(q.tblDef, q.lRecLen, lTblRecPos))
            return RefuseStored(q, "インデックスのレコード位置がデータ領域外");
        const unsigned char* pRecord = q.data.pBase + q.tblDef.TblDataPos + lTblRecPos;
        int iRow = EvaluatePlannedRow(q, plan, pRecord);
        if (iRow < 0) return iRow;
        if (iRow == 0) continue;
        int rc = AppendRow(q, pRecord);
        if (rc != 0) return rc;
    }
    return 0;
}

}  // namespace

int RunIndexSearch(QueryCall& q) {
    CallLog(q.id, 9, "Index 検索開始");
    IndexKeys k;
    int rc = CollectKeys(q, k);
    if (rc != 0) return rc;

    IndexArea a;
    a.stPos = DecimalText(q.AcPt[3]);
    a.recLn = DecimalText(q.AcPt[4]);
    a.rowNm = DecimalText(q.AcPt[5]);
    const char* cFault = CheckIndexArea(q.data, a.stPos, a.recLn, a.rowNm, k.lKeyEnd);
    if (cFault) return RefuseStored(q, cFault);

    long stMatch = -1, edMatch = -1;
    if (FindRange(q, a, k, &stMatch, &edMatch)) {
        rc = VerifyCandidates(q, a, stMatch, edMatch);
        if (rc != 0) return rc;
    }
    CallLog(q.id, 9, "Index 検索終了");
    return 0;
}

}  // namespace kxq
