// Queries whose result buffer replacements are watched, or refused, by the allocation interposer.
//
// A result buffer is replaced (grown by realloc, or taken at once for rows known in advance) only
// by a buffer larger than the first one, and nothing else a query allocates is that large unless
// the report logs a copy of a large text (trace level 1 or more). Include this header in place of
// alloc_injector.h, in one source file of an executable.
#ifndef KX_TEST_RESULT_GROWTH_H
#define KX_TEST_RESULT_GROWTH_H

#include <string>
#include <vector>

#include "KX_SHMCOM.h"
#include "fault/alloc_injector.h"
#include "support/segment_fixture.h"

namespace fault {

// The smallest request that can only be a replacement result buffer.
const size_t c_ReplacementFrom = (size_t)KX_RESULT_FIRST_BUFFER + 1;

// Arms the calling thread to watch its allocations; with bFailGrowth every replacement fails.
inline void ArmGrowth(bool bFailGrowth) {
    if (bFailGrowth)
        ArmFailingFrom(c_ReplacementFrom);
    else
        Arm(0);
}

// Disarms and gives the replacement buffers asked for since ArmGrowth, in order.
inline std::vector<size_t> ReplacementsAsked() {
    Disarm();
    return SizesFrom(c_ReplacementFrom);
}

// Runs the query armed (the fetch is not), as kxt::Query does; *pAsked gets the replacements asked for.
inline kxt::QueryResult QueryWatchingGrowth(const std::vector<std::string>& rows, bool bFailGrowth,
                                            std::vector<size_t>* pAsked, size_t fetchCapacity = 8u << 20) {
    ArmGrowth(bFailGrowth);
    const int rc = kxt::QueryNoFetch(rows);
    *pAsked = ReplacementsAsked();
    kxt::QueryResult r = kxt::FetchOnly(rc > 0 ? (size_t)rc + 1 : fetchCapacity);
    r.rc = rc;
    return r;
}

}  // namespace fault

#endif  // KX_TEST_RESULT_GROWTH_H
