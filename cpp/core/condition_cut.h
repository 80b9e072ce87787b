// Condition cutting: how the condition text of a pattern becomes the term list of a query.
//
// The text is cut at every blank into tokens; token t fills field t % 4 (name, operator, value,
// connective) of term t / 4. A '@' in a name marks a numeric term and cuts the name there. The list
// ends at the first empty name. Shared by the query module, which refuses the table with -7 on a
// fault, and the segment checker, which lists it; the writer's own parser is tested against it.
//
// Thread safety: works on the given QueryCall only.
#ifndef KX_CONDITION_CUT_H
#define KX_CONDITION_CUT_H

#include "query/query_call.h"

namespace kxq {

// Cuts q.AcPt[2] into Left, Left_Nid, Hikaku, Right, Right_Num, Ketugo and iTermNum (every term
// slot is emptied first) and converts the numeric terms' literal values (not "?") into Right_Num.
// Null when the condition is sound, else a fixed text naming the fault: a token longer than its
// field or any text in a 21st term, then (checked after the whole text is cut) a numeric term's
// literal that is not a number. Logs nothing.
const char* CutCondition(QueryCall& q);

}  // namespace kxq

#endif  // KX_CONDITION_CUT_H
