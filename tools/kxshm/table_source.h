// Where a table's records come from: a data file (tab-separated or CSV), or a query against a
// SQLite database file or a PostgreSQL database.
#ifndef KXSHM_TABLE_SOURCE_H
#define KXSHM_TABLE_SOURCE_H

#include <string>

namespace kxshm {

enum class SourceKind { Tsv, Csv, Sqlite, Postgres };

struct TableSource {
    SourceKind kind = SourceKind::Tsv;
    // Sqlite: the database file (relative paths resolved against the manifest's directory).
    // Postgres: a libpq connection string or URI (a bare word is taken as a service name).
    std::string database;
    std::string query;        // one SELECT statement, for Sqlite and Postgres
    bool byPosition = false;  // result column i fills table column i (else columns match by name)
    bool IsQuery() const { return kind == SourceKind::Sqlite || kind == SourceKind::Postgres; }
};

}  // namespace kxshm

#endif  // KXSHM_TABLE_SOURCE_H
