// Rows of a database query turned into a table's records: result columns matched to the table's
// columns (by name, or by position), every value converted to text by the source, then checked
// and stored by the row sink like a data file's value. Faults name the source, the table, the row
// (its number and key) and the column.
//
// The key of a row, for messages, is the values of the table's index key columns, else the value
// of its first column. Bytes a terminal would not show are written as \xNN in messages.
#ifndef KXSHM_QUERY_ROWS_H
#define KXSHM_QUERY_ROWS_H

#include <string>
#include <vector>

#include "manifest.h"
#include "row_sink.h"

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
    // Ends the table (RowSink::Finish): its records are dropped when any problem was found.
    ~QueryRows();
    QueryRows(const QueryRows&) = delete;
    QueryRows& operator=(const QueryRows&) = delete;

    // Matches the result's column names to the table. False (with a problem) when they do not
    // fit: by name, every table column must be a result column, named once, and no result
    // column may be left over; by position, the counts must be equal.
    bool Columns(const std::vector<std::string>& names);
    // Checks and stores one result row (cells in result column order). False when the table can
    // take no more rows: the source then stops. A refused row is reported and reading goes on.
    bool Row(const std::vector<Cell>& cells);
    // Reports a fault of the query itself.
    void QueryFault(const std::string& what);

private:
    // The row sink with messages placed by row number and key instead of line and column.
    class Sink : public RowSink {
    public:
        Sink(QueryRows* rows, ManifestTable* t, Problems* problems, const std::string& where)
            : RowSink(t, problems, where), rows(rows) {}
        void Problem(unsigned row, unsigned column, const std::string& what) override;

    private:
        QueryRows* rows;
    };

    std::string Where() const;
    std::string RowKey() const;

    ManifestTable* t;
    std::string origin;
    Problems* problems;
    Sink sink;
    std::vector<size_t> resultOf;   // per table column: the result column that fills it
    std::vector<FieldText> fields;  // the row being stored, in table column order
    const std::vector<Cell>* current = nullptr;
    unsigned rowNo = 0;
};

}  // namespace kxshm

#endif  // KXSHM_QUERY_ROWS_H
