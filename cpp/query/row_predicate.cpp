// Column resolution and the row predicate: how a query's terms find their fields in a record and
// how one record is tested against them. Runs for every record of a scan, so nothing here
// allocates and every comparison works on known lengths.
#include "query/row_predicate.h"

#include <stdio.h>
#include <string.h>

#include "core/layout_check.h"
#include "core/number_text.h"
#include "query/call_log.h"

namespace kxq {

namespace {

// How the first term's connective chains the whole row.
enum ChainMode { CHAIN_AND, CHAIN_OR, CHAIN_OTHER };

ChainMode ChainOf(const char* cKetugo) {
    if (strcmp(cKetugo, "and") == 0) return CHAIN_AND;
    if (strcmp(cKetugo, "or") == 0) return CHAIN_OR;
    return CHAIN_OTHER;
}

}  // namespace

int ResolveColumns(QueryCall& q) {
    for (int j = 0; j < KX_TERM_SLOTS && q.Left[j][0] != '\0'; j++) {
        long lOfs = 0, lSize = 0;
        // A term on a column the table does not have has no field to compare.
        if (FindColumn(q.data, q.tblDef, q.Left[j], &lOfs, &lSize) < 0) {
            char szWhat[KX_TERM_TEXT_SIZE + 64];
            snprintf(szWhat, sizeof szWhat, "条件項目 [%s] のカラム定義なし", q.Left[j]);
            return RefuseStored(q, szWhat);
        }
        // The widths were checked with the table, but are read here again: a column list rewritten
        // since then must not lead a compare outside the record.
        if (lSize < 0 || lOfs < 0 || lOfs > q.lRecLen - lSize) {
            char szWhat[KX_TERM_TEXT_SIZE + 64];
            snprintf(szWhat, sizeof szWhat, "条件項目 [%s] のカラムがレコード外", q.Left[j]);
            return RefuseStored(q, szWhat);
        }
        q.Leftpos[j] = (int)lOfs;
        q.Leftlen[j] = (int)lSize;
    }
    return 0;
}

namespace {

// The six operators; any other text never holds.
enum Operator { OP_EQ, OP_LT, OP_LE, OP_GT, OP_GE, OP_NE, OP_NEVER };

// The operator is read byte by byte, which matches exactly the six whole strings and nothing else.
int OpOf(const char* cHikaku) {
    const bool bOne = cHikaku[0] != '\0' && cHikaku[1] == '\0';
    const bool bWithEq = cHikaku[0] != '\0' && cHikaku[1] == '=' && cHikaku[2] == '\0';
    switch (cHikaku[0]) {
    case '=': return bOne ? OP_EQ : OP_NEVER;
    case '<': return bOne ? OP_LT : bWithEq ? OP_LE : OP_NEVER;
    case '>': return bOne ? OP_GT : bWithEq ? OP_GE : OP_NEVER;
    case '!': return bWithEq ? OP_NE : OP_NEVER;
    default: return OP_NEVER;
    }
}

// For each operator, the signs of hkk for which it holds: bit 0 negative, bit 1 zero, bit 2 positive.
const unsigned c_HoldMask[] = {
    /* OP_EQ */ 2u, /* OP_LT */ 1u, /* OP_LE */ 3u,   /* OP_GT */ 4u,
    /* OP_GE */ 6u, /* OP_NE */ 5u, /* OP_NEVER */ 0u};

inline bool MaskHolds(unsigned uMask, long hkk) { return (uMask >> ((hkk > 0) - (hkk < 0) + 1)) & 1u; }

inline bool OpHolds(int iOp, long hkk) { return MaskHolds(c_HoldMask[iOp], hkk); }

// The plain decimal read from one numeric field of the record under test, kept for the next term
// on the same field (a range is two terms on one column).
struct FieldDecimal {
    int iPos = -1, iLen = 0;
    bool bPlain = false;
    PlainDecimal d = {false, 0, 0};
};

// A numeric field in plain decimal form is compared on its digits (decimal_bound.h), with the
// sign CompareFieldNumeric would give; a text term through CompareTextTerm.
// bTextOnly: the caller knows the term is a text term.
template <bool bTextOnly = false>
inline bool PlannedTermHolds(QueryCall& q, RowPlan::Term& t, const unsigned char* pRecord, FieldDecimal& last) {
    const unsigned char* pField = pRecord + t.iPos;
    long hkk;
    if (!bTextOnly && t.bNumeric) {
        if (last.iPos != t.iPos || last.iLen != t.iLen) {
            last.iPos = t.iPos;
            last.iLen = t.iLen;
            last.bPlain = ParsePlainDecimal((const char*)pField, (size_t)StoredLength(pField, t.iLen), &last.d);
        }
        if (!last.bPlain || !CompareDecimal(&t.bound, last.d, &hkk)) hkk = CompareFieldNumeric(q, t.j, pField);
    } else {
        hkk = CompareTextTerm(q, t.j, pField, t.iLen, &t.lRightLen);
    }
    return MaskHolds(t.uHoldMask, hkk);
}

int ConnectiveError(const QueryCall& q, int j) {
    CallLog(q.id, 0, "比較演算子不正!! Ketugo[%s]", q.Ketugo[j]);
    return -5;
}

}  // namespace

bool TermHolds(const char* cHikaku, long hkk) { return OpHolds(OpOf(cHikaku), hkk); }

void PlanRow(const QueryCall& q, RowForm eForm, RowPlan* pPlan) {
    pPlan->eForm = eForm;
    pPlan->iChain = ChainOf(q.Ketugo[0]);
    pPlan->iTerms = 0;
    pPlan->bExactDecimal = ExactDecimalUsable();
    for (int j = 0; j < KX_TERM_SLOTS && q.Left[j][0] != '\0'; j++) {
        int iOp = OpOf(q.Hikaku[j]);
        // The index search has already matched the key terms of its candidates.
        if (eForm == ROW_VERIFY && iOp == OP_EQ) continue;
        RowPlan::Term& t = pPlan->t[pPlan->iTerms++];
        t.j = j;
        t.uHoldMask = c_HoldMask[iOp];
        t.bNumeric = q.Left_Nid[j] == 1;
        t.bLast = q.Ketugo[j][0] == '\0';
        t.iPos = q.Leftpos[j];
        t.iLen = q.Leftlen[j];
        t.lRightLen = (long)strlen(q.Right[j]);
        if (t.bNumeric) InitDecimalBound(&t.bound, q.Right_Num[j], pPlan->bExactDecimal);
    }
}

namespace {

// The two forms differ only where the terms run out undecided: the scan rejects, the verification
// keeps the outcome it last set (accept when every evaluated term held, or when none was evaluated).
// bOneText: the plan holds exactly one term, a text term (the compiler then drops the loop and the
// numeric form).
template <bool bOneText = false>
inline __attribute__((always_inline)) int EvaluateInline(QueryCall& q, RowPlan& plan, const unsigned char* pRecord) {
    const int iChain = plan.iChain;
    const int iHeld = plan.eForm == ROW_VERIFY ? 1 : 0;
    int iOutcome = iHeld;
    FieldDecimal last;
    const int iTerms = bOneText ? 1 : plan.iTerms;
    for (int k = 0; k < iTerms; k++) {
        RowPlan::Term& t = plan.t[k];
        if (PlannedTermHolds<bOneText>(q, t, pRecord, last)) {
            if (iChain == CHAIN_OR || t.bLast) return 1;
            if (iChain != CHAIN_AND) return ConnectiveError(q, t.j);
            iOutcome = iHeld;
        } else {
            if (iChain != CHAIN_OR || t.bLast) return 0;
            iOutcome = 0;
        }
    }
    return iOutcome;
}

}  // namespace

int EvaluatePlannedRow(QueryCall& q, RowPlan& plan, const unsigned char* pRecord) {
    return EvaluateInline(q, plan, pRecord);
}

namespace {

// One record's outcome in a scan: 0 to go on (rejected, or accepted and appended), else the
// negative outcome or the non-zero result of pfnAccept, which ends the scan.
inline int TakeOutcome(QueryCall& q, int iRow, const unsigned char* pRecord,
                       int (*pfnAccept)(QueryCall& q, const unsigned char* pRecord)) {
    return iRow <= 0 ? iRow : pfnAccept(q, pRecord);
}

template <bool bOneText>
int ScanLoop(QueryCall& q, RowPlan& plan, const unsigned char* pArea, long lLen, long lRecLen,
             int (*pfnAccept)(QueryCall& q, const unsigned char* pRecord)) {
    const long lAhead = 32 * lRecLen;  // records are loaded this far ahead of the one under test
    for (long lOfs = 0; lOfs < lLen; lOfs += lRecLen) {
        if (lOfs < lLen - lAhead) __builtin_prefetch(pArea + lOfs + lAhead);
        if (int rc = TakeOutcome(q, EvaluateInline<bOneText>(q, plan, pArea + lOfs), pArea + lOfs, pfnAccept))
            return rc;
    }
    return 0;
}

// The first bytes of a field against the bound value of a single "=" text term. A field whose
// first L bytes (L the value's length) differ from the value is unequal to it by every rule of the
// text form (equal lengths; a shorter stored text; a longer one whose tail is blanks), and that
// form then changes nothing: it trims only trailing blanks of the value, which it has none of. Such
// records are rejected by one masked word compare; every other record gets the whole test.
struct EqualPrefix {
    uint64_t uWant, uMask;
    int iLoad;  // bytes loaded from the field: 8 or 4; 0 when the filter does not apply
};

EqualPrefix PrefixFilter(const QueryCall& q, const RowPlan& plan) {
    EqualPrefix f{0, 0, 0};
    const RowPlan::Term& t = plan.t[0];
    if (plan.iTerms != 1 || t.bNumeric || t.uHoldMask != c_HoldMask[OP_EQ]) return f;
    const char* cValue = q.Right[t.j];
    const long l = (long)strlen(cValue);
    if (l < 1 || cValue[l - 1] == ' ') return f;
    const int iLoad = t.iLen >= 8 && l <= 8 ? 8 : t.iLen >= 4 && l <= 4 ? 4 : 0;
    if (iLoad == 0) return f;
    unsigned char want[8] = {0};
    memcpy(want, cValue, (size_t)l);
    memcpy(&f.uWant, want, 8);
    f.uMask = l == 8 ? ~0ull : (1ull << (8 * l)) - 1;
    f.iLoad = iLoad;
    return f;
}

template <int iLoad>
int PrefixScanLoop(QueryCall& q, RowPlan& plan, const EqualPrefix& f, const unsigned char* pArea, long lLen,
                   long lRecLen, int (*pfnAccept)(QueryCall& q, const unsigned char* pRecord)) {
    const long lAhead = 32 * lRecLen;
    const long lPos = plan.t[0].iPos;
    for (long lOfs = 0; lOfs < lLen; lOfs += lRecLen) {
        if (lOfs < lLen - lAhead) __builtin_prefetch(pArea + lOfs + lAhead);
        uint64_t w = 0;
        if (iLoad == 8) {
            memcpy(&w, pArea + lOfs + lPos, 8);
        } else {
            uint32_t w4;
            memcpy(&w4, pArea + lOfs + lPos, 4);
            w = w4;
        }
        if ((w & f.uMask) != f.uWant) continue;
        if (int rc = TakeOutcome(q, EvaluateInline<true>(q, plan, pArea + lOfs), pArea + lOfs, pfnAccept)) return rc;
    }
    return 0;
}

// A range: two numeric terms on the same field joined by "and", the second the last. A field in
// plain decimal form (not negative) is read once and compared with both bounds on its digits, as
// the term loop would (the first term failing rejects, both holding accept); any other field gets
// the whole test.
bool IsDecimalRange(const RowPlan& plan) {
    const RowPlan::Term &a = plan.t[0], &b = plan.t[1];
    return plan.iTerms == 2 && plan.iChain == CHAIN_AND && a.bNumeric && b.bNumeric && !a.bLast && b.bLast &&
           a.iPos == b.iPos && a.iLen == b.iLen && a.bound.bUsable && b.bound.bUsable;
}

int RangeScanLoop(QueryCall& q, RowPlan& plan, const unsigned char* pArea, long lLen, long lRecLen,
                  int (*pfnAccept)(QueryCall& q, const unsigned char* pRecord)) {
    const long lAhead = 32 * lRecLen;
    RowPlan::Term &a = plan.t[0], &b = plan.t[1];
    for (long lOfs = 0; lOfs < lLen; lOfs += lRecLen) {
        if (lOfs < lLen - lAhead) __builtin_prefetch(pArea + lOfs + lAhead);
        const unsigned char* pField = pArea + lOfs + a.iPos;
        PlainDecimal d;
        int iRow;
        long hkk;
        if (ParsePlainDecimal((const char*)pField, (size_t)StoredLength(pField, a.iLen), &d) &&
            !(d.bNegative && d.uDigits != 0)) {
            iRow = CompareDecimal(&a.bound, d, &hkk) && MaskHolds(a.uHoldMask, hkk) &&
                   CompareDecimal(&b.bound, d, &hkk) && MaskHolds(b.uHoldMask, hkk);
        } else {
            iRow = EvaluateInline(q, plan, pArea + lOfs);
        }
        if (int rc = TakeOutcome(q, iRow, pArea + lOfs, pfnAccept)) return rc;
    }
    return 0;
}

}  // namespace

// A condition of one text term, the commonest, gets a loop of its own; with "=", one that rejects
// most records by their first bytes; a numeric range, one that reads each field once.
int ScanPlannedRows(QueryCall& q, RowPlan& plan, const unsigned char* pArea, long lLen, long lRecLen,
                    int (*pfnAccept)(QueryCall& q, const unsigned char* pRecord)) {
    const EqualPrefix f = PrefixFilter(q, plan);
    if (f.iLoad == 8) return PrefixScanLoop<8>(q, plan, f, pArea, lLen, lRecLen, pfnAccept);
    if (f.iLoad == 4) return PrefixScanLoop<4>(q, plan, f, pArea, lLen, lRecLen, pfnAccept);
    if (IsDecimalRange(plan)) return RangeScanLoop(q, plan, pArea, lLen, lRecLen, pfnAccept);
    if (plan.iTerms == 1 && !plan.t[0].bNumeric) return ScanLoop<true>(q, plan, pArea, lLen, lRecLen, pfnAccept);
    return ScanLoop<false>(q, plan, pArea, lLen, lRecLen, pfnAccept);
}

int EvaluateRow(QueryCall& q, const unsigned char* pRecord, RowForm eForm) {
    RowPlan plan;
    PlanRow(q, eForm, &plan);
    return EvaluatePlannedRow(q, plan, pRecord);
}

}  // namespace kxq
