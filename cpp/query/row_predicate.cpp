// Column resolution and the row predicate: how a query's terms find their fields in a record and
// how one record is tested against them. Runs for every record of a scan, so nothing here
// allocates and every comparison works on known lengths.
#include "query/row_predicate.h"

#include <stdio.h>
#include <string.h>

#include "query/call_log.h"
#include "query/layout_check.h"
#include "query/number_text.h"

namespace kxq {

namespace {

// How the first term's connective chains the whole row.
enum ChainMode { CHAIN_AND, CHAIN_OR, CHAIN_OTHER };

ChainMode ChainOf(const char* cKetugo) {
    if (strcmp(cKetugo, "and") == 0) return CHAIN_AND;
    if (strcmp(cKetugo, "or") == 0) return CHAIN_OR;
    return CHAIN_OTHER;
}

long Sign(long lValue) { return (lValue > 0) - (lValue < 0); }

// strcmp of two texts given by their lengths, neither holding a zero byte within its length.
long CompareTexts(const unsigned char* pS, long lS, const char* pP, long lP) {
    long lCommon = lS < lP ? lS : lP;
    int iDiff = memcmp(pS, pP, (size_t)lCommon);
    if (iDiff != 0) return iDiff;
    return Sign(lS - lP);
}

// Length of the stored text: the first lLen bytes, ending early at a zero byte.
long TextLength(const unsigned char* pField, long lLen) {
    const void* pZero = memchr(pField, 0, (size_t)lLen);
    return pZero ? (long)((const unsigned char*)pZero - pField) : lLen;
}

void CopyStored(char* pStored, const unsigned char* pField, long lLen) {
    if (lLen > KX_STORED_TEXT_SIZE - 1) lLen = KX_STORED_TEXT_SIZE - 1;
    memcpy(pStored, pField, (size_t)lLen);
    pStored[lLen] = '\0';
}

// True when column list entry c is named exactly cName (whole string, byte for byte). The entry's
// name field is 256 bytes and cName at most 255 and its terminator, so the compare stays inside it.
bool ColumnNamed(const QueryCall& q, long c, const char* cName, size_t lNameLen) {
    return memcmp(ColumnName(q.data, q.tblDef, c), cName, lNameLen + 1) == 0;
}

}  // namespace

int ResolveColumns(QueryCall& q) {
    for (int j = 0; j < KX_TERM_SLOTS && q.Left[j][0] != '\0'; j++) {
        size_t lNameLen = strlen(q.Left[j]);
        long lOfs = 0;
        long c = 0;
        for (; c < q.tblDef.TblColNum; c++) {
            if (ColumnNamed(q, c, q.Left[j], lNameLen)) break;
            lOfs += ColumnSize(q.data, q.tblDef, c);
        }
        // A term on a column the table does not have has no field to compare.
        if (c == q.tblDef.TblColNum) {
            char szWhat[KX_TERM_TEXT_SIZE + 64];
            snprintf(szWhat, sizeof szWhat, "条件項目 [%s] のカラム定義なし", q.Left[j]);
            return RefuseStored(q, szWhat);
        }
        q.Leftpos[j] = (int)lOfs;
        q.Leftlen[j] = (int)ColumnSize(q.data, q.tblDef, c);
    }
    return 0;
}

long CompareFieldText(QueryCall& q, int j, const unsigned char* pField, char* pStored) {
    long lS = StoredLength(pField, q.Leftlen[j]);
    char* pP = q.Right[j];
    long lP = (long)strlen(pP);

    if (lP == lS) {
        if (pStored) CopyStored(pStored, pField, TextLength(pField, lS));
        return memcmp(pField, pP, (size_t)lS);
    }
    if (lP > lS) {
        // Trailing blanks of the bound value do not count against a shorter stored value; the
        // shortened value stays in Right[j] for every later comparison of this query.
        while (lP > lS && pP[lP - 1] == ' ') lP--;
        pP[lP] = '\0';
        if (pStored) CopyStored(pStored, pField, TextLength(pField, lS));
        // A zero byte inside the first lS stored bytes differs from the bound value's byte there
        // and compares lower, exactly as strcmp on the stored text would.
        return CompareTexts(pField, lS, pP, lP);
    }
    // Bound value shorter: the stored text may lose trailing blanks, down to lP bytes.
    long lDiff = memcmp(pField, pP, (size_t)lP);
    if (pStored) {
        long lText = TextLength(pField, lS);
        while (lText > lP && pField[lText - 1] == ' ') lText--;
        CopyStored(pStored, pField, lText);
    }
    if (lDiff != 0) return lDiff;
    // The first lP bytes are equal (and hold no zero byte); equal when the rest of the stored text
    // up to its end or its zero byte is blanks, else the stored text is the longer one.
    long k = lP;
    while (k < lS && pField[k] == ' ') k++;
    return (k == lS || pField[k] == '\0') ? 0 : 1;
}

long CompareFieldNumeric(const QueryCall& q, int j, const unsigned char* pField) {
    long lS = StoredLength(pField, q.Leftlen[j]);
    long double ldStored = 0;
    (void)to_long_double_n((const char*)pField, lS, &ldStored);
    long double ldBound = q.Right_Num[j];
    if (ldStored > ldBound) return 1;
    if (ldStored < ldBound) return -1;
    return 0;  // equal, or unordered (a NaN on either side)
}

// Runs for every compared term of every record: the operator is read byte by byte, which matches
// exactly the six whole strings and nothing else.
bool TermHolds(const char* cHikaku, long hkk) {
    const bool bOne = cHikaku[0] != '\0' && cHikaku[1] == '\0';
    const bool bWithEq = cHikaku[0] != '\0' && cHikaku[1] == '=' && cHikaku[2] == '\0';
    switch (cHikaku[0]) {
    case '=': return bOne && hkk == 0;
    case '<': return bOne ? hkk < 0 : bWithEq && hkk <= 0;
    case '>': return bOne ? hkk > 0 : bWithEq && hkk >= 0;
    case '!': return bWithEq && hkk != 0;
    default: return false;
    }
}

namespace {

bool TermHoldsOn(QueryCall& q, int j, const unsigned char* pRecord) {
    const unsigned char* pField = pRecord + q.Leftpos[j];
    long hkk = q.Left_Nid[j] == 1 ? CompareFieldNumeric(q, j, pField) : CompareFieldText(q, j, pField, nullptr);
    return TermHolds(q.Hikaku[j], hkk);
}

int ConnectiveError(const QueryCall& q, int j) {
    CallLog(q.id, 0, "比較演算子不正!! Ketugo[%s]", q.Ketugo[j]);
    return -5;
}

}  // namespace

// The two forms differ only where the terms run out undecided: the scan rejects, the verification
// keeps the outcome it last set (accept when every evaluated term held, or when none was evaluated).
int EvaluateRow(QueryCall& q, const unsigned char* pRecord, RowForm eForm) {
    ChainMode eChain = ChainOf(q.Ketugo[0]);
    int iOutcome = eForm == ROW_VERIFY ? 1 : 0;
    for (int j = 0; j < KX_TERM_SLOTS && q.Left[j][0] != '\0'; j++) {
        // The index search has already matched the key terms of its candidates.
        if (eForm == ROW_VERIFY && strcmp(q.Hikaku[j], "=") == 0) continue;
        bool bLast = q.Ketugo[j][0] == '\0';
        if (TermHoldsOn(q, j, pRecord)) {
            if (eChain == CHAIN_OR || bLast) return 1;
            if (eChain != CHAIN_AND) return ConnectiveError(q, j);
            iOutcome = eForm == ROW_VERIFY ? 1 : 0;
        } else {
            if (eChain != CHAIN_OR || bLast) return 0;
            iOutcome = 0;
        }
    }
    return iOutcome;
}

}  // namespace kxq
