// Reads a CSV data file in pieces, cuts it into records and hands them to the row sink.
#include "csv_reader.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "progress.h"
#include "row_sink.h"
#include "shown_text.h"

namespace kxshm {
namespace {

const size_t c_ProgressEvery = 65536;
const size_t c_Piece = 1 << 20;        // bytes asked of one read
const size_t c_LineSlack = 64 * 1024;  // a record this much too long is still cut into its fields
const char c_FieldRule[] = "; fields are separated by commas; quote a field that holds a comma, a quote or a line end";

// The bytes of a file, read a piece at a time, with the offset of each from the file's start.
class ByteStream {
public:
    explicit ByteStream(int fd) : fd(fd), buf(c_Piece) {}

    // The byte k places ahead of the current one; -1 past the end, -2 when reading failed.
    int Peek(size_t k) {
        while (at + k >= end && !done) Fill();
        if (at + k < end) return (unsigned char)buf[at + k];
        return failed ? -2 : -1;
    }
    void Skip(size_t k) { at += k; }
    size_t offset() const { return base + at; }
    int error() const { return err; }

private:
    void Fill() {
        memmove(buf.data(), buf.data() + at, end - at);
        base += at;
        end -= at;
        at = 0;
        if (end == buf.size()) buf.resize(buf.size() * 2);
        ssize_t got;
        do {
            got = read(fd, buf.data() + end, buf.size() - end);
        } while (got < 0 && errno == EINTR);
        if (got > 0) {
            end += (size_t)got;
        } else {
            done = true;
            failed = got < 0;
            err = errno;
        }
    }

    int fd;
    std::vector<char> buf;
    size_t at = 0, end = 0, base = 0;
    bool done = false, failed = false;
    int err = 0;
};

struct Field {
    std::string value;
    unsigned line = 0, column = 0;  // where the field starts
    bool quoted = false;
};

// The longest record (or header) a sound file of this table can have: every field quoted with
// each byte a doubled quote, commas between them, CRLF.
size_t LongestSoundRecord(const ManifestTable& t) {
    size_t header = 0, record = 0;
    for (const kxw::Column& c : t.table.columns) {
        header += 2 * c.name.size() + 3;
        record += 2 * (size_t)c.size + 3;
    }
    return std::max(header, record) + 2;
}

class CsvFile {
public:
    CsvFile(ManifestTable* t, Problems* problems) : t(t), sink(t, problems, t->dataPath) {
        sink.SetFieldRule(c_FieldRule);
    }

    void Read() {
        int fd = open(t->dataPath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) {
            sink.Plain(std::string("cannot read the data file: ") + strerror(errno));
            if (fd >= 0) close(fd);
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            sink.Plain("is a directory, not a data file; 'data' names the file of the table's rows");
        } else {
            // A record takes at least a byte per column (its commas and line end).
            size_t cols = t->table.columns.size();
            if (S_ISREG(st.st_mode)) sink.Reserve((size_t)st.st_size / (cols > 2 ? cols : 2) + 1);
            ByteStream in(fd);
            Records(&in);
            sink.Finish();
        }
        close(fd);
    }

private:
    unsigned Column(const ByteStream& in) const { return (unsigned)(in.offset() - lineStart + 1); }

    // A line end at the current byte: its length (LF 1, CRLF 2), else 0.
    static size_t LineEnd(ByteStream* in) {
        int ch = in->Peek(0);
        return ch == '\n' ? 1 : ch == '\r' && in->Peek(1) == '\n' ? 2 : 0;
    }
    void NewLine(ByteStream* in, size_t skip) {
        in->Skip(skip);
        ++line;
        lineStart = in->offset();
    }
    // A fault that stops the reading: the rest of the file cannot be cut into records.
    bool Fault(unsigned l, unsigned c, const std::string& what) {
        sink.Problem(l, c, what);
        return false;
    }
    bool TooLong(size_t recordStart, ByteStream* in) {
        if (in->offset() - recordStart <= longest) return false;
        Fault(recordLine, 1,
              "record longer than " + std::to_string(longest) + " bytes, far more than " +
                  (records == 0 ? "the header" : "a record") + " of table " + t->table.tblId +
                  " can take; stopped reading (is this the table's data file?)");
        return true;
    }

    void Records(ByteStream* in) {
        if (in->Peek(0) == 0xEF && in->Peek(1) == 0xBB && in->Peek(2) == 0xBF) {
            in->Skip(3);  // a byte order mark, which spreadsheet programs write; columns still count it
        }
        if (in->Peek(0) < 0) {
            if (!ReadFailed(in)) sink.Problem(1, 1, "empty file; the first line must name the columns");
            return;
        }
        while (in->Peek(0) >= 0) {
            if (!Record(in)) return;
        }
        ReadFailed(in);
    }

    bool ReadFailed(ByteStream* in) {
        if (in->Peek(0) != -2) return false;
        sink.Plain(std::string("cannot read the data file: ") + strerror(in->error()));
        return true;
    }

    // Cuts one record and hands it on. False when the file must be read no further.
    bool Record(ByteStream* in) {
        recordLine = line;
        const size_t start = in->offset();
        if (LineEnd(in)) {
            unsigned at = line;
            NewLine(in, LineEnd(in));
            if (records++ == 0)
                return Fault(at, 1,
                             "blank header line; the first line must name the columns of table " + t->table.tblId);
            sink.Problem(at, 1,
                         "blank line; every line after the header must be a record of table " + t->table.tblId +
                             " (delete the line; a one-column table writes an empty value as \"\")");
            return true;
        }
        size_t n = 0;
        for (;;) {
            if (n == fields.size()) fields.emplace_back();
            Field& f = fields[n++];
            f.value.clear();
            f.line = line;
            f.column = Column(*in);
            f.quoted = in->Peek(0) == '"';
            if (!(f.quoted ? Quoted(in, &f, start) : Unquoted(in, &f, start))) return false;
            if (in->Peek(0) == ',') {
                in->Skip(1);
                continue;
            }
            break;
        }
        if (ReadFailed(in)) return false;
        unsigned endLine = line, endColumn = Column(*in);
        if (size_t e = LineEnd(in)) NewLine(in, e);
        cut.clear();
        for (size_t i = 0; i < n; ++i) {
            const Field& f = fields[i];
            FieldText ft{f.value.data(), f.value.size(), f.column};
            ft.line = f.line;
            ft.verbatim = !f.quoted;
            cut.push_back(ft);
        }
        if (++records % c_ProgressEvery == 0)
            ShowProgress("publish: reading " + ShownText(t->dataPath) + ": " + std::to_string(records) + " records");
        if (records == 1) return sink.Header(recordLine, cut, endColumn, endLine);
        return sink.Record(recordLine, cut, endColumn, endLine);
    }

    bool Unquoted(ByteStream* in, Field* f, size_t start) {
        for (int ch; (ch = in->Peek(0)) >= 0 && ch != ',' && !LineEnd(in);) {
            if (ch == '"')
                return Fault(line, Column(*in),
                             "quote inside an unquoted field; quote the whole field and double the quote");
            f->value += (char)ch;
            in->Skip(1);
            if (TooLong(start, in)) return false;
        }
        return true;
    }

    bool Quoted(ByteStream* in, Field* f, size_t start) {
        in->Skip(1);
        for (;;) {
            int ch = in->Peek(0);
            if (ch < 0) return ch == -1 ? Fault(f->line, f->column, "quoted field is not closed") : false;
            if (ch == '"' && in->Peek(1) == '"') {
                f->value += '"';
                in->Skip(2);
            } else if (ch == '"') {
                in->Skip(1);
                int next = in->Peek(0);
                if (next >= 0 && next != ',' && !LineEnd(in))
                    return Fault(line, Column(*in), "text after the closing quote of a field");
                return true;
            } else {
                f->value += (char)ch;
                if (ch == '\n')
                    NewLine(in, 1);
                else
                    in->Skip(1);
            }
            if (TooLong(start, in)) return false;
        }
    }

    ManifestTable* t;
    RowSink sink;
    const size_t longest = LongestSoundRecord(*t) + c_LineSlack;
    std::vector<Field> fields;  // kept across records so that their texts keep their room
    std::vector<FieldText> cut;
    size_t lineStart = 0;
    unsigned line = 1, recordLine = 1;
    size_t records = 0;  // header included
};

}  // namespace

void ReadCsvFile(ManifestTable* t, Problems* problems) {
    try {
        CsvFile(t, problems).Read();
    } catch (const std::bad_alloc&) {
        ReportNoMemoryForRecords(t, problems);
    }
}

}  // namespace kxshm
