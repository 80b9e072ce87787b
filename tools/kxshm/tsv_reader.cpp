// Reads one data file into the records of its table, checking every value where it stands.
#include "tsv_reader.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "KX_SHMCOM.h"
#include "progress.h"
#include "query/number_text.h"

namespace kxshm {
namespace {

const size_t c_ProgressEvery = 65536;

bool ReadWhole(const std::string& path, std::string* out, std::string* err) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        *err = strerror(errno);
        return false;
    }
    char buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out->append(buf, n);
    bool ok = !ferror(f);
    if (!ok) *err = strerror(errno);
    fclose(f);
    return ok;
}

// One line cut into fields, each with its starting column.
struct Line {
    std::vector<std::string> fields;
    std::vector<unsigned> columns;
    unsigned endColumn = 1;  // column just past the last byte
};

Line Split(const std::string& text, size_t begin, size_t end) {
    Line l;
    size_t start = begin;
    for (size_t i = begin; i <= end; ++i) {
        if (i < end && text[i] != '\t') continue;
        l.fields.push_back(text.substr(start, i - start));
        l.columns.push_back((unsigned)(start - begin + 1));
        start = i + 1;
    }
    l.endColumn = (unsigned)(end - begin + 1);
    return l;
}

class FileChecker {
public:
    FileChecker(ManifestTable* t, Problems* problems) : t(t), problems(problems) {}

    void Problem(unsigned line, unsigned column, const std::string& what) {
        problems->Add({t->dataPath, line, column}, what);
    }

    void Header(const Line& l) {
        const std::vector<kxw::Column>& cols = t->table.columns;
        for (size_t c = 0; c < cols.size() || c < l.fields.size(); ++c) {
            if (c >= l.fields.size()) {
                Problem(1, l.endColumn, "header lacks column " + cols[c].name + " of table " + t->table.tblId);
                return;
            }
            if (c >= cols.size()) {
                Problem(1, l.columns[c],
                        "header names " + l.fields[c] + ", but table " + t->table.tblId + " has " +
                            std::to_string(cols.size()) + " columns");
                return;
            }
            if (l.fields[c] != cols[c].name) {
                Problem(1, l.columns[c],
                        "header field " + std::to_string(c + 1) + " is " + l.fields[c] + ", column " +
                            std::to_string(c + 1) + " of table " + t->table.tblId + " is " + cols[c].name);
                return;
            }
        }
    }

    // True when the value may be stored.
    bool Value(unsigned line, unsigned column, size_t c, const std::string& v) {
        const kxw::Column& col = t->table.columns[c];
        for (size_t i = 0; i < v.size(); ++i) {
            unsigned char ch = (unsigned char)v[i];
            if (ch == 0 || ch == KX_FILL_BYTE) {
                Problem(line, column + (unsigned)i,
                        std::string("value holds ") + (ch ? "the fill byte 0x1F" : "a NUL byte") + " (column " +
                            col.name + ")");
                return false;
            }
            if (ch < 0x20 && t->keyColumn[c]) {
                char hex[8];
                snprintf(hex, sizeof hex, "0x%02x", ch);
                Problem(line, column + (unsigned)i,
                        std::string("byte ") + hex + " in index key column " + col.name +
                            "; key values must not hold bytes below 0x20");
                return false;
            }
        }
        if ((long)v.size() > col.size) {
            Problem(line, column, "value longer than column " + col.name + " (" + std::to_string(col.size) + " bytes)");
            return false;
        }
        long double ld;
        if (t->numeric[c] && to_long_double(v.c_str(), &ld) != 0) {
            Problem(line, column, "value of numeric column " + col.name + " is not a number: " + v);
            return false;
        }
        return true;
    }

    void Record(unsigned line, const Line& l) {
        size_t want = t->table.columns.size();
        if (l.fields.size() != want) {
            unsigned column = l.fields.size() > want ? l.columns[want] : l.endColumn;
            Problem(line, column,
                    "record has " + std::to_string(l.fields.size()) + " fields, table " + t->table.tblId + " has " +
                        std::to_string(want) + " columns");
            return;
        }
        bool ok = true;
        for (size_t c = 0; c < want && ok; ++c) ok = Value(line, l.columns[c], c, l.fields[c]);
        if (ok) t->table.rows.push_back(l.fields);
    }

private:
    ManifestTable* t;
    Problems* problems;
};

}  // namespace

void ReadDataFile(ManifestTable* t, Problems* problems) {
    std::string text, err;
    if (!ReadWhole(t->dataPath, &text, &err)) {
        problems->AddPlain(t->dataPath + ": cannot read the data file: " + err);
        return;
    }
    FileChecker check(t, problems);
    if (text.empty()) {
        check.Problem(1, 1, "empty file; the first line must name the columns");
        return;
    }
    unsigned line = 0;
    for (size_t pos = 0; pos < text.size() && !problems->full();) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string::npos ? text.size() : nl;
        size_t cut = end > pos && text[end - 1] == '\r' ? end - 1 : end;
        Line l = Split(text, pos, cut);
        if (++line == 1)
            check.Header(l);
        else
            check.Record(line, l);
        if (line % c_ProgressEvery == 0)
            ShowProgress("publish: reading " + t->dataPath + ": " + std::to_string(line) + " lines");
        pos = end + 1;
    }
}

}  // namespace kxshm
