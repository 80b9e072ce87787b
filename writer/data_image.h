// The bytes of one data segment (one face of a memory group), built from plain table descriptions.
//
// Thread safety: plain functions on their arguments; no shared state.
//
// Image layout, in this order: TblDefNum, the ST_TblDef records, then for each table in turn its
// column list, its pattern area, its data area and the index area of each indexed pattern (in
// pattern order). Offsets count from the start of the image, which is the start of the segment.
#ifndef KXW_DATA_IMAGE_H
#define KXW_DATA_IMAGE_H

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "condition_terms.h"

namespace kxw {

struct Column {
    std::string name;  // at most 255 bytes
    long size = 0;     // width in a record, > 0
};

// One access pattern. Written as the fields: field0, name, condition, index start, index row length,
// index row count, then params. Without an index the index start is "000000000000" and fields 4 and
// 5 are "0". With an index the index start is its offset as 12 decimal digits and fields 4 and 5 are
// the row length and row count as plain decimal texts.
struct Pattern {
    std::string field0;
    std::string name;
    std::string condition;
    std::vector<std::string> params;
    bool indexed = false;
    // When not empty, the row is written with exactly these fields instead (no index is built and
    // no limit is checked): for rows a valid loader would never write.
    std::vector<std::string> rawFields;
};

struct Table {
    std::string tblNo = "1";                             // at most 7 bytes; empty makes the definition count as absent
    std::string tblId;                                   // at most 47 bytes
    std::string acType, textName, xmlFileName, tblName;  // at most 23, 255, 255, 47 bytes
    std::vector<Column> columns;
    std::vector<std::vector<std::string>> rows;  // one value per column, each at most its width
    // The records already encoded, as the data area holds them: record length bytes each, back to
    // back, values padded with fill bytes (what the data file reader writes). When set, rows is
    // not read. Copies of a Table share these bytes, so a table's records are held once however
    // often the table description is copied.
    std::shared_ptr<std::vector<unsigned char>> records;
    std::vector<Pattern> patterns;
};

// A pattern of the common form: name, condition text, parameter names, with or without an index.
inline Pattern MakePattern(std::string name, std::string condition, std::vector<std::string> params,
                           bool indexed = false) {
    Pattern p;
    p.name = std::move(name);
    p.condition = std::move(condition);
    p.params = std::move(params);
    p.indexed = indexed;
    return p;
}

// Where everything went, so that a test can damage one stored field.
struct PatternLayout {
    long rowPos = 0;             // the row's int32 field count
    long rowLen = 0;             // bytes of the row, count included
    std::vector<long> fieldPos;  // start of each field text
    long indexPos = -1;          // index area, -1 without an index
    long indexRowLen = 0;
    long indexRows = 0;
    KeyLayout keys;  // empty without an index
};
struct TableLayout {
    long defPos = 0;   // the ST_TblDef record
    long colPos = 0;   // TblColPos
    long ptnPos = 0;   // TblPtnPos
    long ptnLen = 0;   // bytes of the pattern area
    long dataPos = 0;  // TblDataPos
    long dataLen = 0;  // TblDataLen
    long recordLen = 0;
    std::vector<long> fieldOfs;  // offset of each column inside a record
    std::vector<PatternLayout> patterns;
};
struct ImageLayout {
    std::vector<TableLayout> tables;
    long size = 0;  // bytes of the image
};

// Builds the image into *out (replacing its contents). False with a message in *err, and *out
// unspecified, when a table cannot be written: a text too long for its fixed field; a column without
// a positive width; a row with the wrong number of values or a value longer than its column; a
// pattern row of more than 43 fields or a field over 767 bytes; for an indexed pattern, a condition
// of more than 20 terms, a term naming no column, a key layout ComputeKeyLayout refuses, or a key
// value with a byte below 0x20 (its order against bound values is not consistent).
//
// Index rows: one per record, in ascending key order (key 0 first, by CompareKeyText); records with
// equal keys keep their stored order. The order is worked out on record numbers: no key or record
// is copied for it. Each key field holds the record's value of the column its key
// term names, padded with fill bytes; bytes between key fields are fill bytes; the last 12 bytes hold
// the record's offset in the data area as 12 decimal digits.
// layout may be null.
bool BuildDataImage(const std::vector<Table>& tables, std::vector<unsigned char>* out, std::string* err,
                    ImageLayout* layout = nullptr);

// The same in two steps, for a writer that places the image straight into a segment instead of a
// buffer of its own: PlanDataImage does every check and works out the layout (false with a message
// as BuildDataImage); WriteDataImage then writes every byte of the image (size() bytes, whatever
// dst held before) and cannot fail. The plan refers to tables and their records, which must stay
// unchanged until it is written.
//
// With RELEASE_RECORDS the records' pages are given back to the system as each part of them is
// copied into dst, so that the records and their copy are not held in full at once: afterwards the
// records of the plan's tables read as zeros (copies of the tables share them), and the plan must
// not be written again.
enum RecordsAfterWrite { KEEP_RECORDS, RELEASE_RECORDS };
class DataImagePlan {
public:
    size_t size() const;
    const ImageLayout& layout() const;

private:
    struct Parts;
    std::shared_ptr<const Parts> parts;
    friend bool PlanDataImage(const std::vector<Table>&, DataImagePlan*, std::string*);
    friend void WriteDataImage(const DataImagePlan&, unsigned char*, RecordsAfterWrite);
};
bool PlanDataImage(const std::vector<Table>& tables, DataImagePlan* plan, std::string* err);
void WriteDataImage(const DataImagePlan& plan, unsigned char* dst, RecordsAfterWrite records = KEEP_RECORDS);

// One pattern row: the int32 field count and the NUL-terminated fields.
std::vector<unsigned char> EncodePatternRow(const std::vector<std::string>& fields);
// The record length of columns: the sum of their widths.
long RecordLength(const std::vector<Column>& columns);
// The record bytes of one row of values (each padded to its column with fill bytes); false when a
// value does not fit or the number of values is wrong.
bool EncodeRecord(const std::vector<Column>& columns, const std::vector<std::string>& values,
                  std::vector<unsigned char>* out, std::string* err);

}  // namespace kxw

#endif  // KXW_DATA_IMAGE_H
