// Table definition, access pattern, condition parsing and parameter binding of one query.
//
// The condition is cut into terms by CutCondition (core/condition_cut.h). Each parameter name of the
// pattern, in order, takes the value of the first pair of that name and puts it into the first
// open "?" placeholder. Stored patterns are read within their bounds: more than 20 terms, or a
// token longer than its field, refuses the table with -7, and so does a numeric literal in the
// condition that is not a number (literals are converted as values are).
#include <string.h>

#include "core/bounded_text.h"
#include "core/condition_cut.h"
#include "core/layout_check.h"
#include "core/number_text.h"
#include "query/call_log.h"
#include "query/query_call.h"

namespace kxq {
namespace {

const char c_AllRows[] = "AllDataOutput";
const char c_AllRowsBack[] = "AllDataOutput-back";

// The five lines of the definition copy, under one timestamp.
void LogDefinition(const QueryCall& q) {
    const ST_TblDef& d = q.tblDef;
    LogStamp stamp;
    CallLogGroup(q.id, stamp, 4, "TblNo = %.8s TblId = %.48s AcType = %.24s TextName = %.256s", d.TblNo, d.TblId,
                 d.AcType, d.TextName);
    CallLogGroup(q.id, stamp, 4, "XmlFileName = %.256s TblName =%.48s", d.XmlFileName, d.TblName);
    CallLogGroup(q.id, stamp, 4, "TblDataPos = %d TblDataLen = %d", (int)d.TblDataPos, (int)d.TblDataLen);
    CallLogGroup(q.id, stamp, 4, "TblColPos = %d TblColNum = %d", (int)d.TblColPos, (int)d.TblColNum);
    CallLogGroup(q.id, stamp, 4, "TblPtnPos = %d TblPtnNum = %d", (int)d.TblPtnPos, (int)d.TblPtnNum);
}

int FindDefinition(QueryCall& q) {
    long lDefNum;
    if (!q.data.Read(0, &lDefNum)) return RefuseStored(q, "テーブル定義数が共有メモリ外");
    bool bFound = false;
    const FieldMatcher id(q.Prm[1], q.lTblIdLen, sizeof(((ST_TblDef*)0)->TblId));
    // Definitions below lInside lie wholly in the segment and are walked by address; only the first
    // one past them needs the check, which refuses it.
    const long lInside = q.data.lSize < 8 ? 0 : (long)((q.data.lSize - 8) / sizeof(ST_TblDef));
    const long lDirect = lDefNum < lInside ? lDefNum : lInside;
    const ST_TblDef* pDef = (const ST_TblDef*)(q.data.pBase + 8);
    long i = 0;
    while (i < lDirect && !id.Matches(pDef->TblId)) i++, pDef++;
    for (; i < lDefNum; i++, pDef++) {
        const unsigned char* p;
        if (i >= lInside) {
            if (const char* cFault = DefinitionAt(q.data, i, &p)) return RefuseStored(q, cFault);
            pDef = (const ST_TblDef*)p;
        }
        if (id.Matches(pDef->TblId)) {
            memcpy(&q.tblDef, pDef, sizeof q.tblDef);
            bFound = true;
            break;
        }
    }
    // The copy is logged as found, so a definition without a table number shows before its refusal.
    if (bFound) LogDefinition(q);
    if (!bFound || q.tblDef.TblNo[0] == 0) {
        CallLog(q.id, 0, "TblId = [%.256s] 不正2!!", q.Prm[1]);
        return -1;
    }
    return 0;
}

int SelectPattern(QueryCall& q) {
    if (q.bAllRows) {
        CopyText(q.AcPt[0], KX_PTN_FIELD_SIZE, q.Prm[0], KX_PRM_ROW_SIZE);
        CopyText(q.AcPt[1], KX_PTN_FIELD_SIZE, q.Prm[2], KX_PRM_ROW_SIZE);
        for (int f = 2; f < KX_PTN_FIELD_SLOTS; f++) q.AcPt[f][0] = 0;
        return 0;
    }
    // Every row up to the named one is checked; only the named one is copied.
    long lPos = q.tblDef.TblPtnPos;
    for (long r = 0; r < q.tblDef.TblPtnNum; r++) {
        int iFields;
        bool bNamed;
        if (const char* cFault =
                ReadPatternRowNamed(q.data, lPos, q.Prm[2], q.lPatternLen, q.AcPt, &iFields, &lPos, &bNamed))
            return RefuseStored(q, cFault);
        if (bNamed) {
            for (int f = 0; f < iFields; f++) CallLog(q.id, 4, "AcPt[%d] = [%s]", f, q.AcPt[f]);
            return 0;
        }
    }
    CallLog(q.id, 0, "AccessPtn = [%.256s] 不正!!", q.Prm[2]);
    return -2;
}

int ParseCondition(QueryCall& q) {
    if (const char* cFault = CutCondition(q)) return RefuseStored(q, cFault);
    return 0;
}

void LogTerms(const QueryCall& q) {
    for (int k = 0; k < q.iTermNum; k++)
        CallLog(q.id, 4, "Left[%s] Hikaku[%s] Right[%s] Ketugo[%s]", q.Left[k], q.Hikaku[k], q.Right[k], q.Ketugo[k]);
}

int MissingPair(const QueryCall& q) {
    for (int j = 0; 2 * j + 4 <= q.prmNum; j++) CallLog(q.id, 4, "Prm[%d] = [%.256s]", 2 * j + 3, q.Prm[2 * j + 3]);
    CallLog(q.id, 0, "検索パラメータが共有メモリ検索項目にありません!!");
    return -4;
}

int NoOpenPlaceholder(const QueryCall& q) {
    for (int r = 3; r <= q.prmNum; r++) CallLog(q.id, 4, "Prm[%d] = [%.256s]", r, q.Prm[r]);
    CallLog(q.id, 0, "検索パラメータが共有メモリ検索項目にありません2!!");
    return -4;
}

int BindOne(QueryCall& q, const char* cName) {
    int j = 0;
    while (2 * j + 4 <= q.prmNum && !TextEquals(q.Prm[2 * j + 3], KX_PRM_ROW_SIZE, cName, KX_PTN_FIELD_SIZE)) j++;
    if (2 * j + 4 > q.prmNum) return MissingPair(q);
    int k = 0;
    while (k < KX_TERM_SLOTS && q.Right[k][0] && strcmp(q.Right[k], "?") != 0) k++;
    if (k == KX_TERM_SLOTS || !q.Right[k][0]) return NoOpenPlaceholder(q);
    const char* cValue = q.Prm[2 * j + 4];
    CopyText(q.Right[k], KX_TERM_TEXT_SIZE, cValue, KX_PRM_ROW_SIZE);
    if (q.Left_Nid[k]) {
        if (to_long_double(q.Right[k], &q.Right_Num[k]) != 0) {
            CallLog(q.id, 0, "[ %.256s ] = [ %.256s ] 数字比較項目に数値以外が設定された", q.Prm[2 * j + 3], cValue);
            return -3;
        }
        CallLog(q.id, 9, "Right_Num[%d] = %Lf", k, q.Right_Num[k]);
    }
    if (!q.Right[k][0]) return NoOpenPlaceholder(q);
    return 0;
}

int BindParameters(QueryCall& q) {
    for (int f = 6; f < KX_PTN_FIELD_SLOTS && q.AcPt[f][0]; f++) {
        int rc = BindOne(q, q.AcPt[f]);
        if (rc != 0) return rc;
    }
    return 0;
}

// The column list and data area must be sound before any record is read.
int CheckTable(QueryCall& q) {
    long lHeaderLen;
    if (const char* cFault = CheckColumns(q.data, q.tblDef, &q.lRecLen, &lHeaderLen)) return RefuseStored(q, cFault);
    if (const char* cFault = CheckDataArea(q.data, q.tblDef, q.lRecLen)) return RefuseStored(q, cFault);
    q.pColumns = q.data.pBase + q.tblDef.TblColPos;
    return 0;
}

}  // namespace

void BeginQueryCall(QueryCall& q, int prmNum, char (*Prm)[256]) {
    q.prmNum = prmNum;
    q.Prm = Prm;
    // Each row's length is taken once; the lookups of the call compare with it.
    q.lTblIdLen = strnlen(Prm[1], KX_PRM_ROW_SIZE);
    q.lPatternLen = strnlen(Prm[2], KX_PRM_ROW_SIZE);
    auto rowIs = [&q, Prm](const char* cName, size_t lName) {
        return q.lPatternLen == lName && memcmp(Prm[2], cName, lName) == 0;
    };
    q.bBackFace = rowIs(c_AllRowsBack, sizeof c_AllRowsBack - 1);
    q.bAllRows = q.bBackFace || rowIs(c_AllRows, sizeof c_AllRows - 1);
    q.lTraceLevel = 0;
    q.iSlot = -1;
    q.pBufStart = q.pWrite = nullptr;
    q.lRowCount = 0;
    q.bZeroInText = false;
    q.iTermNum = 0;
    q.pColumns = nullptr;
}

int BindPattern(QueryCall& q) {
    int rc = FindDefinition(q);
    if (rc == 0) rc = SelectPattern(q);
    if (rc != 0) return rc;
    if (q.bAllRows) {
        for (int k = 0; k < KX_TERM_SLOTS; k++) q.Left[k][0] = q.Right[k][0] = q.Hikaku[k][0] = q.Ketugo[k][0] = 0;
        q.iTermNum = 0;
        return CheckTable(q);
    }
    if ((rc = ParseCondition(q)) != 0) return rc;
    LogTerms(q);
    if ((rc = BindParameters(q)) != 0) return rc;
    LogTerms(q);
    return CheckTable(q);
}

}  // namespace kxq
