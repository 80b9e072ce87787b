// Column resolution, field comparison, term test and row predicate.
//
// The text form compares a stored field with a term's bound value, ignoring trailing blanks where
// the two sides differ in length, and may shorten Right[j] in place for the rest of the query. The
// numeric form compares strtold values (unordered compares equal). The row predicate chains term
// tests by the first term's connective, in a scan form (full scan) and a verification form (index
// candidates, key terms skipped).
#ifndef KX_ROW_PREDICATE_H
#define KX_ROW_PREDICATE_H

#include "query/query_call.h"

namespace kxq {

// Stored length of a field: its width less trailing fill bytes.
long StoredLength(const unsigned char* pField, long lWidth);

// Text form for term j against the field at pField (q.Leftlen[j] bytes). When pStored is not null
// it receives the stored text as compared (at most 255 bytes and a terminator; for the index trace).
long CompareFieldText(QueryCall& q, int j, const unsigned char* pField, char* pStored);
// Numeric form for term j.
long CompareFieldNumeric(const QueryCall& q, int j, const unsigned char* pField);
// Whether operator cHikaku holds for the comparison result hkk.
bool TermHolds(const char* cHikaku, long hkk);

enum RowForm { ROW_SCAN, ROW_VERIFY };
// 1 accept, 0 reject, or -5 after writing the connective error.
int EvaluateRow(QueryCall& q, const unsigned char* pRecord, RowForm eForm);

}  // namespace kxq

#endif  // KX_ROW_PREDICATE_H
