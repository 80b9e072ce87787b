// Rows of a database query turned into a table's records: result columns matched to the table's
// columns (by name, or by position), every value converted to text by the source and then checked
// like a data file's value. Faults name the source, the table, the row (its number and key) and
// the column.
//
// The key of a row, for messages, is the values of the table's index key columns, else the value
// of its first column. Control bytes of values are shown as \xNN in messages.
#ifndef KXSHM_QUERY_ROWS_H
#define KXSHM_QUERY_ROWS_H

#include <string>
#include <vector>

#include "manifest.h"

namespace kxshm {

// One result value as the source converted it.
struct Cell {
    bool null = false;
    std::string text;     // the value as text
    std::string refusal;  // when not empty, why the value cannot be converted (a BLOB, NaN, ...)
};

class QueryRows {
public:
    // origin names the database in messages (a file path, a connection string).
    QueryRows(ManifestTable* t, std::string origin, Problems* problems);

    // Matches the result's column names to the table. False (with a problem) when they do not
    // fit: by name, every table column must be a result column, named once, and no result
    // column may be left over; by position, the counts must be equal.
    bool Columns(const std::vector<std::string>& names);
    // Checks and stores one result row (cells in result column order). False when it was refused.
    bool Row(const std::vector<Cell>& cells);
    // Reports a fault of the query itself.
    void QueryFault(const std::string& what);

private:
    std::string Where() const;
    std::string RowKey(const std::vector<Cell>& cells) const;

    ManifestTable* t;
    std::string origin;
    Problems* problems;
    std::vector<size_t> resultOf;  // per table column: the result column that fills it
    size_t rowNo = 0;
};

}  // namespace kxshm

#endif  // KXSHM_QUERY_ROWS_H
