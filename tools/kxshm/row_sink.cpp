// Checks each value where it stands and writes the record into the table's records.
#include "row_sink.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <new>

#include "KX_SHMCOM.h"
#include "core/number_text.h"
#include "huge_pages.h"
#include "shown_text.h"

namespace kxshm {

const long RowSink::c_MaxDataBytes = INT32_MAX;

namespace {
const char c_HeaderRule[] = "; the first line must name the table's columns in their order";
}  // namespace

// Lays the columns end to end without padding: sizes 4, 10 and 2 give offsets 0, 4 and 14 and a
// record length of 16. The table gets a new, empty vector, and records is a plain pointer to it,
// so the table must go on holding that vector while rows are stored.
RowSink::RowSink(ManifestTable* t, Problems* problems, std::string where)
    : t(t), problems(problems), sWhere(std::move(where)) {
    t->table.records = std::make_shared<std::vector<unsigned char>>();
    records = t->table.records.get();
    for (const kxw::Column& c : t->table.columns) {
        fieldOfs.push_back(recordLen);
        recordLen += c.size;
    }
}

bool RowSink::Expect(size_t n) {
    // Dividing the limit avoids a product that could overflow, and the test of recordLen avoids
    // dividing by zero. With 100-byte records 2147483647 / 100 allows 21474836 of them.
    if (recordLen > 0 && n > (size_t)(c_MaxDataBytes / recordLen)) {
        Plain(std::to_string(n) + " records of " + std::to_string(recordLen) + " bytes take " +
              std::to_string(n * (size_t)recordLen) + " bytes, more than the library reads of one table's data (" +
              std::to_string(c_MaxDataBytes) + " bytes); split table " + t->table.tblId + " into smaller tables");
        return false;
    }
    // Unlike in Reserve, a failed allocation is not caught here and reaches the source as
    // std::bad_alloc.
    records->reserve(records->size() + (size_t)recordLen * n);
    return true;
}

void RowSink::Reserve(size_t n) {
    size_t most = (size_t)(c_MaxDataBytes / (recordLen > 0 ? recordLen : 1));
    try {
        // An estimate above the data limit is cut to it, which also keeps the product from
        // overflowing.
        records->reserve(records->size() + (size_t)recordLen * (n < most ? n : most));
        kxw::AdviseHugePages(records->data(), records->capacity());
    } catch (const std::bad_alloc&) {
        // No address space for it at once: the records grow as they come.
    }
}

void RowSink::Problem(unsigned line, unsigned column, const std::string& what) {
    problems->Add({ShownText(sWhere), line, column}, what);
}

void RowSink::Plain(const std::string& what) { problems->AddPlain(ShownText(sWhere) + ": " + what); }

bool RowSink::Header(unsigned line, const std::vector<FieldText>& f, unsigned endColumn, unsigned endLine) {
    const std::vector<kxw::Column>& cols = t->table.columns;
    const std::string& id = t->table.tblId;
    if (f.size() == 1 && f[0].n == 0) {
        Problem(line, 1, "blank header line; the first line must name the columns of table " + id);
        return false;
    }
    // Runs to the longer of the two lists, so missing and surplus names are both found, and stops
    // at the first difference from the left. The two length tests must come before f[c] and
    // cols[c] are read.
    for (size_t c = 0; c < cols.size() || c < f.size(); ++c) {
        if (c >= f.size()) {
            Problem(endLine ? endLine : line, endColumn,
                    "header lacks column " + cols[c].name + " of table " + id + c_HeaderRule);
            return false;
        }
        std::string name(f[c].p, f[c].n);
        if (c >= cols.size()) {
            Problem(f[c].line ? f[c].line : line, f[c].column,
                    "header names " + ShownText(name) + ", but table " + id + " has " + std::to_string(cols.size()) +
                        " columns" + c_HeaderRule);
            return false;
        }
        if (name != cols[c].name) {
            Problem(f[c].line ? f[c].line : line, f[c].column,
                    "header field " + std::to_string(c + 1) + " is " + ShownText(name) + ", column " +
                        std::to_string(c + 1) + " of table " + id + " is " + cols[c].name + c_HeaderRule);
            return false;
        }
    }
    return true;
}

bool RowSink::Value(unsigned recordLine, size_t c, const FieldText& f) {
    const kxw::Column& col = t->table.columns[c];
    const unsigned line = f.line ? f.line : recordLine, column = f.column;
    const char* p = f.p;
    const size_t n = f.n;
    const unsigned char* u = (const unsigned char*)p;
    // The pass is skipped when the source vouches that no byte is below 0x20. NUL and the fill
    // byte are refused in every column, other low bytes such as a line feed only in index key
    // columns.
    for (size_t i = 0; f.lowBytes && i < n; ++i) {
        unsigned char ch = u[i];
        if (ch >= 0x20) continue;
        if (ch == 0 || ch == KX_FILL_BYTE) {
            // In a verbatim field that starts at column 10, a bad byte at index 3 is reported at
            // column 13; otherwise the start of the field is the best place known.
            Problem(line, column + (f.verbatim ? (unsigned)i : 0),
                    std::string("value holds ") + (ch ? "the fill byte 0x1F" : "a NUL byte") + " (column " + col.name +
                        "); remove it: no value can hold NUL or 0x1F");
            return false;
        }
        if (t->keyColumn[c]) {
            char hex[8];
            snprintf(hex, sizeof hex, "0x%02x", ch);
            Problem(line, column + (f.verbatim ? (unsigned)i : 0),
                    std::string("byte ") + hex + " in index key column " + col.name +
                        "; key values must not hold bytes below 0x20");
            return false;
        }
    }
    // A value of exactly the column's size fits, since records hold no terminator.
    if ((long)n > col.size) {
        Problem(line, column,
                "value of " + std::to_string(n) + " bytes is longer than column " + col.name + " (" +
                    std::to_string(col.size) + " bytes); shorten the value or widen the column");
        return false;
    }
    if (t->numeric[c]) {
        // The field's bytes have no terminator, so they are copied for the C-string parser. NUL
        // was ruled out above, so the parser cannot stop early at one inside the value.
        number.assign(p, n);
        long double ld;
        if (to_long_double(number.c_str(), &ld) != 0) {
            Problem(line, column, "value of numeric column " + col.name + " is not a number: " + ShownText(number));
            return false;
        }
    }
    return true;
}

// A record that fails a check is reported and still returns true, so that one run shows the faults
// of later records too; false is kept for a full table.
bool RowSink::Record(unsigned line, const std::vector<FieldText>& f, unsigned endColumn, unsigned endLine) {
    size_t want = t->table.columns.size();
    if (f.size() != want) {
        // Too many fields are reported at the first surplus one, too few just past the record's
        // end.
        unsigned at = f.size() > want ? (f[want].line ? f[want].line : line) : (endLine ? endLine : line);
        unsigned column = f.size() > want ? f[want].column : endColumn;
        Problem(at, column,
                "record has " + std::to_string(f.size()) + " fields, table " + t->table.tblId + " has " +
                    std::to_string(want) + " columns" + sFieldRule);
        return true;
    }
    bool ok = true;
    for (size_t c = 0; c < want && ok; ++c) ok = Value(line, c, f[c]);
    if (!ok) return true;
    // Asks whether one more record would pass the limit, without computing a size that could
    // overflow. With 100-byte records the bound is 21474835, so the record that makes 21474836 is
    // still taken and the next one refused, the same maximum as in Expect.
    if (recordLen > 0 && sound > (c_MaxDataBytes - recordLen) / recordLen) {
        Problem(line, 1,
                "table " + t->table.tblId + " cannot take more than " + std::to_string(sound) + " records of " +
                    std::to_string(recordLen) + " bytes: the library reads at most " + std::to_string(c_MaxDataBytes) +
                    " bytes of one table's data; split the table into smaller tables; stopped reading");
        return false;
    }
    // Counted even when the record is not kept, so the size limit is still noticed after an
    // earlier problem.
    ++sound;
    // Once anything is wrong nothing is published, so records are no longer kept.
    if (!problems->empty()) return true;
    size_t at = records->size();
    // A 5-byte column holding AB becomes 41 42 1F 1F 1F. The resize may move the buffer, so rec is
    // taken only afterwards.
    records->resize(at + (size_t)recordLen, KX_FILL_BYTE);  // the fill after each shorter value
    unsigned char* rec = records->data() + at;
    // Value has checked that each length is within its column, which keeps a copy from running
    // into the next field.
    for (size_t c = 0; c < want; ++c) memcpy(rec + fieldOfs[c], f[c].p, f[c].n);
    return true;
}

void RowSink::Finish() {
    // The problem list may be shared, so a fault reported by another user of it drops these
    // records as well.
    if (!problems->empty()) {
        records->clear();
        records->shrink_to_fit();
    }
}

void ReportNoMemoryForRecords(ManifestTable* t, Problems* problems) {
    // The size is read before the reset, which lets go of the records before the message needs
    // memory of its own. A table without records counts as 0 bytes.
    size_t held = t->table.records ? t->table.records->size() : 0;
    t->table.records.reset();
    problems->AddPlain(ShownText(t->dataPath) + ": not enough memory for the records of table " + t->table.tblId +
                       " (" + std::to_string(held) + " bytes read so far); raise the memory limit or split the table");
}

}  // namespace kxshm
