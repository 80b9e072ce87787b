// The rows of one table, from whichever source reads them, checked value by value and encoded
// straight into the table's records (ManifestTable::table.records): no row is held as texts.
//
// A source calls Header once with the names its first line gives, then Record for each row, and
// Finish at its end. Positions (line, column, counted from 1, columns in bytes) are the source's
// own and appear in messages as "WHERE:LINE:COLUMN: what"; a source without lines may number its
// rows as lines. Each value must fit its column, hold no NUL or fill byte (0x1F), read whole as a
// number in a numeric column, and hold no byte below 0x20 in an index key column.
#ifndef KXSHM_ROW_SINK_H
#define KXSHM_ROW_SINK_H

#include <stddef.h>

#include <string>
#include <vector>

#include "manifest.h"

namespace kxshm {

// One field as the source cut it: its bytes and the column it starts at. A source that looked at
// every byte anyway may say that none is below 0x20 (lowBytes false), which spares the sink a pass.
struct FieldText {
    const char* p;
    size_t n;
    unsigned column;
    bool lowBytes = true;  // may hold a byte below 0x20
    // The line the field starts on, when not the record's (a quoted CSV field may hold line ends).
    unsigned line = 0;
    // The value's bytes stand in the source as they are, so its byte i is at column + i (not so
    // inside quotes, where a doubled quote is one byte of the value).
    bool verbatim = true;
};

class RowSink {
public:
    // The library reads no table whose data area is longer than this.
    static const long c_MaxDataBytes;

    // where names the source in messages (the data file's path).
    RowSink(ManifestTable* t, Problems* problems, std::string where);
    virtual ~RowSink() = default;
    RowSink(const RowSink&) = delete;
    RowSink& operator=(const RowSink&) = delete;

    // The end of the field-count message, saying how the source separates fields (by default that
    // of tab-separated files).
    void SetFieldRule(std::string rule) { sFieldRule = std::move(rule); }

    // The number of records to come, when the source knows it beforehand (blank lines counted):
    // room is made for them at once. False (one problem reported) when they could never fit one
    // table's data area; the source then reads nothing.
    bool Expect(size_t records);
    // Room for at most this many records, as address space only: pages are touched as records
    // are written, so an overestimate costs no memory. A hint; nothing is refused.
    void Reserve(size_t records);
    long recordLength() const { return recordLen; }
    // The header: false (one problem reported) when it does not name the table's columns in
    // their order; the source then reads no further, since its records cannot be placed.
    // endLine is the line of endColumn when the header or record ends on a later line than it
    // starts (0: the same line).
    bool Header(unsigned line, const std::vector<FieldText>& fields, unsigned endColumn, unsigned endLine = 0);
    // One record; endColumn is the column just past its last byte. False when the table can take
    // no more records (one problem reported): the source then stops.
    bool Record(unsigned line, const std::vector<FieldText>& fields, unsigned endColumn, unsigned endLine = 0);
    // A problem of the source itself (a blank line, a line too long), and one without a place.
    // A source whose rows have no lines (a database query) words the place of a problem itself.
    virtual void Problem(unsigned line, unsigned column, const std::string& what);
    void Plain(const std::string& what);
    // Ends the table; its records are dropped when any problem was found (nothing is published).
    void Finish();

    const std::string& where() const { return sWhere; }
    const ManifestTable& table() const { return *t; }

private:
    bool Value(unsigned line, size_t c, const FieldText& f);

    ManifestTable* t;
    Problems* problems;
    std::string sWhere;
    std::vector<unsigned char>* records;
    long recordLen = 0;
    long sound = 0;  // records that passed every check, kept or not
    std::vector<long> fieldOfs;
    std::string number;  // scratch: a numeric value with its terminator
    std::string sFieldRule = "; fields are separated by tabs, and no value can hold a tab or line feed";
};

// Reports that memory ran out while the records of t were read, and drops what was read.
void ReportNoMemoryForRecords(ManifestTable* t, Problems* problems);

}  // namespace kxshm

#endif  // KXSHM_ROW_SINK_H
