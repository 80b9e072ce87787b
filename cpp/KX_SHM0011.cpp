// The two entry points of the query module. A query runs its steps in order; the first step that
// fails ends the call with its result code.
#include "KX_SHM0011.h"

#include "query/call_log.h"
#include "query/query_call.h"
#include "query/result_slots.h"

int KX_SHM0011_logic(int prmNum, char (*Prm)[256]) {
    kxq::QueryCall q;  // this call's working data, private to the calling thread
    kxq::BeginCall(q.id);
    kxq::BeginQueryCall(q, prmNum, Prm);
    int rc;
    if ((rc = kxq::EnsureInitialised(q)) != 0) return rc;  // 1. initialise the module once
    kxq::RefreshTraceLevel(q);                             // 2. the loader's trace level
    if ((rc = kxq::ResolveGroup(q)) != 0) return rc;       // 3. table id -> group -> face
    if ((rc = kxq::ClaimResultSlot(q)) != 0) return rc;    // 4. a result slot and its buffer
    if ((rc = kxq::BindPattern(q)) != 0) return rc;        // 5. definition, pattern, terms, values
    if ((rc = kxq::ResolveColumns(q)) != 0) return rc;     // 6. term columns in the record
    kxq::WriteHeader(q);                                   // 7. the header line
    if ((rc = kxq::RunSearch(q)) != 0) return rc;          // 8. full scan or index search
    return kxq::Report(q);                                 // 9. log and return the length or 0
}

void KX_SHM0011_getData(char* arrOut) { kxq::FetchResult(arrOut); }

long KX_SHM0011_getDataN(char* arrOut, long lSize) { return kxq::FetchResultBounded(arrOut, lSize); }
