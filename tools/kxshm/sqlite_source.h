// Tables read from a SQLite database file with one SELECT each. The file is opened read-only and
// all the queries of one publish run in one read transaction, so they see one state of the file
// even while another process writes it.
#ifndef KXSHM_SQLITE_SOURCE_H
#define KXSHM_SQLITE_SOURCE_H

#include <string>
#include <vector>

#include "manifest.h"

namespace kxshm {

// Fills the rows of every table in tables (all with path as their database). Conversions:
// INTEGER as decimal digits, REAL as the shortest text that reads back to the same double, TEXT
// as its bytes; NULL, BLOB and non-finite REAL values are refused. A file that cannot be opened
// marks *problems unreachable.
void ReadSqliteTables(const std::string& path, const std::vector<ManifestTable*>& tables, Problems* problems);

}  // namespace kxshm

#endif  // KXSHM_SQLITE_SOURCE_H
