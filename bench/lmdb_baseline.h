// The LMDB baseline: the item table as key -> 72-byte record in an environment on tmpfs, read with
// one read-only transaction per lookup (renewed and reset, the cheap way LMDB offers), the record
// copied out as the library's result text.
//
// Thread safety: the environment is opened without thread-local reader slots; each benchmark thread
// uses its own transaction.
#ifndef KX_BENCH_LMDB_BASELINE_H
#define KX_BENCH_LMDB_BASELINE_H

#include "bench_data.h"

namespace kxb {

// Builds the environment from the published records (once, before any benchmark); removed at exit.
void LmdbSetup(const Published& d);
// Header line and the row line of the record with the 12-byte key cKey (if any); the text length.
long LmdbPointQuery(int iThread, const char* cKey, char* out);

}  // namespace kxb

#endif  // KX_BENCH_LMDB_BASELINE_H
