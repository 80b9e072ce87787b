// The search step of a query: the choice between the full scan and the index search, and the full
// scan itself, one pass over the data area with no per-record log line or allocation.
#include "query/full_scan.h"

#include <string.h>

#include "query/index_search.h"
#include "query/result_text.h"
#include "query/row_predicate.h"

namespace kxq {

bool UsesFullScan(const QueryCall& q) { return q.bAllRows || strcmp(q.AcPt[3], KX_NO_INDEX_TEXT) == 0; }

int RunFullScan(QueryCall& q) {
    const unsigned char* pArea = q.data.pBase + q.tblDef.TblDataPos;
    if (!q.bAllRows) {
        RowPlan plan;
        PlanRow(q, ROW_SCAN, &plan);
        return ScanPlannedRows(q, plan, pArea, q.tblDef.TblDataLen, q.lRecLen, AppendRow);
    }
    return AppendAllRows(q, pArea, q.tblDef.TblDataLen);
}

int RunSearch(QueryCall& q) { return UsesFullScan(q) ? RunFullScan(q) : RunIndexSearch(q); }

}  // namespace kxq
