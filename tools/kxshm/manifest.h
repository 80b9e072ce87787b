// The publish manifest: memory groups, their tables, columns, access patterns and data files, read
// from TOML and checked against everything the query library relies on before anything is written.
//
// Every problem is reported with its place, "FILE:LINE:COLUMN: what", and a manifest with any
// problem yields nothing to publish.
#ifndef KXSHM_MANIFEST_H
#define KXSHM_MANIFEST_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "segment_writer.h"
#include "table_source.h"

namespace kxshm {

// A place in an input file (line and column count from 1; column counts bytes).
struct SourcePos {
    std::string file;
    unsigned line = 0;
    unsigned column = 0;
};

// Problems found in the input, in the order found. Keeps the first c_Limit so that one broken file
// cannot flood the terminal, and counts the rest.
class Problems {
public:
    static const size_t c_Limit = 20;
    void Add(const SourcePos& at, const std::string& what);
    void AddPlain(const std::string& what);  // a problem without a place
    bool empty() const { return list.empty(); }
    bool full() const { return list.size() >= c_Limit; }
    const std::vector<std::string>& items() const { return list; }
    bool truncated() const { return lMore > 0; }
    size_t more() const { return lMore; }  // problems found past the limit, not listed
    // Marks that the input could not be read at all (a database refused the connection), as
    // opposed to input that was read and found wrong.
    void MarkUnreachable() { bUnreachable = true; }
    bool unreachable() const { return bUnreachable; }

private:
    std::vector<std::string> list;
    size_t lMore = 0;
    bool bUnreachable = false;
};

struct ManifestTable {
    kxw::Table table;             // definition, columns, rows and patterns as the writer takes them
    std::string dataPath;         // the data file, as opened and as named in messages
    TableSource source;           // the data file's form, or the database query that replaces it
    SourcePos at;                 // the table's [[group.table]] header
    std::vector<bool> numeric;    // per column: values must read whole as numbers
    std::vector<bool> keyColumn;  // per column: a key of some index (no byte below 0x20)
    std::vector<SourcePos> patternAt;
};

struct ManifestGroup {
    std::string name;
    SourcePos at;
    std::optional<key_t> keyA, keyB;  // when the manifest fixes the keys of the two faces
    std::vector<ManifestTable> tables;
};

struct Manifest {
    std::string path;
    std::optional<long> traceLevel;  // published with the tables when given
    std::vector<ManifestGroup> groups;
    size_t TableCount() const;
};

// Reads the manifest at path and every data file and database query it names (paths relative to
// the manifest's directory). False when any problem was found; *problems lists them. The sources
// are read only when the manifest itself is sound, each to its end (or to the point where it
// cannot be read on), so that the count of problems covers them all.
bool LoadManifest(const std::string& path, Manifest* m, Problems* problems);

}  // namespace kxshm

#endif  // KXSHM_MANIFEST_H
