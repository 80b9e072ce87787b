// Sends each table to the reader of its source.
#include "source_reader.h"

#include <map>
#include <utility>

#include "csv_reader.h"
#include "pg_source.h"
#include "sqlite_source.h"
#include "tsv_reader.h"

namespace kxshm {

// Walks the manifest once, reading data files on the spot but only collecting the query tables,
// which are read afterwards with one call per database. The collected pointers lead into the
// manifest's own groups, so no group or table may be added or moved until the second loop ends. A
// database is told apart by kind and exact text.
void ReadTableSources(Manifest* m, Problems* problems) {
    // Databases in the order the manifest first names them.
    std::vector<std::pair<TableSource, std::vector<ManifestTable*>>> databases;
    std::map<std::pair<SourceKind, std::string>, size_t> databaseAt;
    for (ManifestGroup& g : m->groups) {
        for (ManifestTable& t : g.tables) {
            switch (t.source.kind) {
            case SourceKind::Tsv: ReadDataFile(&t, problems); break;
            case SourceKind::Csv: ReadCsvFile(&t, problems); break;
            case SourceKind::Sqlite:
            case SourceKind::Postgres: {
                auto key = std::make_pair(t.source.kind, t.source.database);
                // emplace leaves an existing entry alone, so only a new key gets the current size
                // as its index, which is the cue to append it.
                auto it = databaseAt.emplace(key, databases.size()).first;
                if (it->second == databases.size()) databases.push_back({t.source, {}});
                databases[it->second].second.push_back(&t);
                break;
            }
            }
        }
    }
    for (const auto& [source, tables] : databases) {
        if (source.kind == SourceKind::Sqlite)
            ReadSqliteTables(source.database, tables, problems);
        else
            ReadPostgresTables(source.database, tables, problems);
    }
}

}  // namespace kxshm
