// Cuts a CSV file into records and checks them against the table like a tab-separated file.
#include "csv_reader.h"

#include <errno.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "progress.h"
#include "value_rules.h"

namespace kxshm {
namespace {

const size_t c_ProgressEvery = 65536;

struct Field {
    std::string value;
    unsigned line = 0, column = 0;  // where the field starts
    bool quoted = false;
};

struct Record {
    std::vector<Field> fields;
    unsigned line = 0;
    unsigned endLine = 0, endColumn = 0;  // where the record's line ending (or the file) starts
};

// Walks the text record by record, keeping the line and column of every byte.
class CsvCutter {
public:
    CsvCutter(const std::string& text, const std::string& file, Problems* problems)
        : text(text), file(file), problems(problems) {
        // A UTF-8 byte order mark, which spreadsheet programs write, is not part of the header;
        // columns still count its bytes.
        if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
    }

    bool AtEnd() const { return pos >= text.size() || failed; }

    // The next record; false after a syntax fault (reported; the rest of the file is not read).
    bool Next(Record* r) {
        r->fields.clear();
        r->line = line;
        for (;;) {
            Field f;
            f.line = line;
            f.column = Column();
            if (!ReadField(&f)) return false;
            r->fields.push_back(std::move(f));
            if (pos < text.size() && text[pos] == ',') {
                ++pos;
                continue;
            }
            r->endLine = line;
            r->endColumn = Column();
            if (pos < text.size()) EndLine();
            return true;
        }
    }

private:
    unsigned Column() const { return (unsigned)(pos - lineStart + 1); }
    bool LineEndsHere() const {
        return pos < text.size() &&
               (text[pos] == '\n' || (text[pos] == '\r' && pos + 1 < text.size() && text[pos + 1] == '\n'));
    }
    void EndLine() {
        pos += text[pos] == '\r' ? 2 : 1;
        ++line;
        lineStart = pos;
    }
    void Fault(unsigned l, unsigned c, const std::string& what) {
        problems->Add({file, l, c}, what);
        failed = true;
    }

    bool ReadField(Field* f) {
        if (pos < text.size() && text[pos] == '"') return ReadQuoted(f);
        while (pos < text.size() && text[pos] != ',' && !LineEndsHere()) {
            if (text[pos] == '"') {
                Fault(line, Column(), "quote inside an unquoted field; quote the whole field and double the quote");
                return false;
            }
            f->value += text[pos++];
        }
        return true;
    }

    bool ReadQuoted(Field* f) {
        f->quoted = true;
        ++pos;
        for (;;) {
            if (pos >= text.size()) {
                Fault(f->line, f->column, "quoted field is not closed");
                return false;
            }
            char ch = text[pos];
            if (ch == '"' && pos + 1 < text.size() && text[pos + 1] == '"') {
                f->value += '"';
                pos += 2;
            } else if (ch == '"') {
                ++pos;
                if (pos < text.size() && text[pos] != ',' && !LineEndsHere()) {
                    Fault(line, Column(), "text after the closing quote of a field");
                    return false;
                }
                return true;
            } else {
                f->value += ch;
                ++pos;
                if (ch == '\n') {
                    ++line;
                    lineStart = pos;
                }
            }
        }
    }

    const std::string& text;
    const std::string& file;
    Problems* problems;
    size_t pos = 0, lineStart = 0;
    unsigned line = 1;
    bool failed = false;
};

class CsvChecker {
public:
    CsvChecker(ManifestTable* t, Problems* problems) : t(t), problems(problems) {}

    void Problem(unsigned line, unsigned column, const std::string& what) {
        problems->Add({t->dataPath, line, column}, what);
    }

    void Header(const Record& r) {
        const std::vector<kxw::Column>& cols = t->table.columns;
        for (size_t c = 0; c < cols.size() || c < r.fields.size(); ++c) {
            if (c >= r.fields.size()) {
                Problem(r.endLine, r.endColumn, "header lacks column " + cols[c].name + " of table " + t->table.tblId);
                return;
            }
            const Field& f = r.fields[c];
            if (c >= cols.size()) {
                Problem(f.line, f.column,
                        "header names " + f.value + ", but table " + t->table.tblId + " has " +
                            std::to_string(cols.size()) + " columns");
                return;
            }
            if (f.value != cols[c].name) {
                Problem(f.line, f.column,
                        "header field " + std::to_string(c + 1) + " is " + f.value + ", column " +
                            std::to_string(c + 1) + " of table " + t->table.tblId + " is " + cols[c].name);
                return;
            }
        }
    }

    void Data(const Record& r) {
        size_t want = t->table.columns.size();
        if (r.fields.size() != want) {
            unsigned line = r.fields.size() > want ? r.fields[want].line : r.endLine;
            unsigned column = r.fields.size() > want ? r.fields[want].column : r.endColumn;
            Problem(line, column,
                    "record has " + std::to_string(r.fields.size()) + " fields, table " + t->table.tblId + " has " +
                        std::to_string(want) + " columns");
            return;
        }
        std::vector<std::string> row;
        for (size_t c = 0; c < want; ++c) {
            const Field& f = r.fields[c];
            if (std::optional<ValueFault> fault = CheckValue(*t, c, f.value)) {
                // Inside a quoted field the source bytes differ from the value's, so point at its start.
                Problem(f.line, f.column + (f.quoted ? 0 : (unsigned)fault->offset), fault->what);
                return;
            }
            row.push_back(f.value);
        }
        t->table.rows.push_back(std::move(row));
    }

private:
    ManifestTable* t;
    Problems* problems;
};

}  // namespace

void ReadCsvFile(ManifestTable* t, Problems* problems) {
    std::ifstream in(t->dataPath, std::ios::binary);
    std::ostringstream buf;
    if (in) buf << in.rdbuf();
    if (!in || in.bad()) {
        problems->AddPlain(t->dataPath + ": cannot read the data file: " + strerror(errno));
        return;
    }
    const std::string text = buf.str();
    CsvChecker check(t, problems);
    if (text.empty()) {
        check.Problem(1, 1, "empty file; the first line must name the columns");
        return;
    }
    CsvCutter cut(text, t->dataPath, problems);
    Record r;
    for (size_t n = 0; !cut.AtEnd() && !problems->full(); ++n) {
        if (!cut.Next(&r)) return;
        if (n == 0)
            check.Header(r);
        else
            check.Data(r);
        if (n % c_ProgressEvery == 0 && n)
            ShowProgress("publish: reading " + t->dataPath + ": " + std::to_string(n) + " records");
    }
}

}  // namespace kxshm
