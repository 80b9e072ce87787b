// Column resolution, term test and row predicate. The two forms that compare a field with a term's
// bound value are in core/field_compare.h.
//
// The row predicate chains term tests by the first term's connective, in a scan form (full scan:
// no decision means reject) and a verification form (index candidates: key terms skipped, no
// decision means the outcome last set, accept when no term was evaluated).
//
// Thread safety: everything here works on one query's own QueryCall and only reads the segment.
#ifndef KX_ROW_PREDICATE_H
#define KX_ROW_PREDICATE_H

#include "core/field_compare.h"
#include "query/decimal_bound.h"
#include "query/query_call.h"

namespace kxq {

// Whether operator cHikaku holds for hkk: "=", "<", "<=", ">", ">=", "!=", matched as whole
// strings; any other text never holds.
bool TermHolds(const char* cHikaku, long hkk);

enum RowForm { ROW_SCAN, ROW_VERIFY };

// Tests the record at pRecord (q.lRecLen bytes inside the segment) against the term list.
// 1 accept, 0 reject, or -5 after writing "比較演算子不正!! Ketugo[%s]" at level 0 when a term holds,
// is not the last, and the chain mode (Ketugo[0]) is neither "and" nor "or".
int EvaluateRow(QueryCall& q, const unsigned char* pRecord, RowForm eForm);

// The row test worked out once for a whole search, so that each record costs only its
// comparisons: the chain mode, and for each term the form evaluates (the verification form leaves
// the key terms out) its field, form, operator, whether it is the last, and the length its bound
// value has now. Built after the columns are resolved; the terms must not change while it is used
// (the text form's own shortening of a bound value is followed through lRightLen).
struct RowPlan {
    struct Term {
        int j;               // term number
        unsigned uHoldMask;  // signs of the comparison for which the operator holds
        bool bNumeric;
        bool bLast;          // no connective follows
        int iPos, iLen;      // the field in the record
        long lRightLen;      // strlen(Right[j])
        DecimalBound bound;  // Right_Num[j], for numeric terms
    };
    RowForm eForm;
    int iChain;
    bool bExactDecimal;  // ExactDecimalUsable() when the plan was made
    int iTerms;
    Term t[KX_TERM_SLOTS];
};
void PlanRow(const QueryCall& q, RowForm eForm, RowPlan* pPlan);
// EvaluateRow over a plan: the same outcome, the same messages.
int EvaluatePlannedRow(QueryCall& q, RowPlan& plan, const unsigned char* pRecord);
// The plan over the records of an area of lLen bytes, lRecLen apart, in order; each accepted record
// goes to pfnAccept. The first negative outcome, or non-zero result of pfnAccept, ends it and is
// returned; 0 when every record was tested. One loop with the evaluation in it, for the full scan.
int ScanPlannedRows(QueryCall& q, RowPlan& plan, const unsigned char* pArea, long lLen, long lRecLen,
                    int (*pfnAccept)(QueryCall& q, const unsigned char* pRecord));

}  // namespace kxq

#endif  // KX_ROW_PREDICATE_H
