// Reads one data file in pieces, cuts its lines into fields and hands them to the row sink.
#include "tsv_reader.h"

#include <emmintrin.h>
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
const size_t c_LineSlack = 64 * 1024;  // a line this much too long is still cut into its fields
const char c_Bom[] = "\xEF\xBB\xBF";

// A file descriptor closed with its scope.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

ssize_t ReadSome(int fd, char* buf, size_t n) {
    ssize_t got;
    do {
        got = read(fd, buf, n);
    } while (got < 0 && errno == EINTR);
    return got;
}

// The lines of a regular file (its final line feed begins no line), counted to size the records
// once; the file is then read again from its start. False when it cannot be read twice.
bool CountLines(int fd, size_t* lines) {
    std::vector<char> buf(c_Piece);
    size_t feeds = 0;
    char last = '\n';
    ssize_t got;
    while ((got = ReadSome(fd, buf.data(), buf.size())) > 0) {
        feeds += (size_t)std::count(buf.data(), buf.data() + got, '\n');
        last = buf[(size_t)got - 1];
    }
    *lines = feeds + (last != '\n');
    return got == 0 && lseek(fd, 0, SEEK_SET) == 0;
}

// The longest line a sound file of this table can have: its header or one of its records.
size_t LongestSoundLine(const ManifestTable& t) {
    size_t header = 0, record = 0;
    for (const kxw::Column& c : t.table.columns) {
        header += c.name.size() + 1;
        record += (size_t)c.size + 1;
    }
    return std::max(header, record) + 1;  // a tab after all but the last, a carriage return
}

class TsvFile {
public:
    TsvFile(ManifestTable* t, Problems* problems) : t(t), sink(t, problems, t->dataPath) {}

    void Read() {
        Fd f;
        f.fd = open(t->dataPath.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (f.fd < 0 || fstat(f.fd, &st) != 0) {
            Plain(std::string("cannot read the data file: ") + strerror(errno));
            return;
        }
        if (S_ISDIR(st.st_mode)) {
            Plain("is a directory, not a data file; 'data' names the file of the table's rows");
            return;
        }
        if (S_ISREG(st.st_mode) && !Size(f.fd, (size_t)st.st_size)) return;
        Lines(f.fd);
        sink.Finish();
    }

private:
    void Plain(const std::string& what) { sink.Plain(what); }

    // Room for the records of a regular file. Its size bounds their number (a record line takes
    // at least a byte per column: the tabs and its line feed); when that bound could pass what one
    // table holds, the lines are counted, and a file of too many is refused before any is stored.
    bool Size(int fd, size_t bytes) {
        size_t cols = t->table.columns.size();
        size_t bound = bytes / (cols > 2 ? cols : 2) + 1;
        long len = sink.recordLength();
        if (len <= 0 || bound <= (size_t)(RowSink::c_MaxDataBytes / len)) {
            sink.Reserve(bound);
            return true;
        }
        size_t lines = 0;
        if (!CountLines(fd, &lines)) {
            Plain(std::string("cannot read the data file: ") + strerror(errno));
            return false;
        }
        return lines <= 1 || sink.Expect(lines - 1);
    }

    // Reads pieces and hands on every whole line; the last line needs no line feed.
    void Lines(int fd) {
        const size_t longest = LongestSoundLine(*t) + c_LineSlack;
        std::vector<char> buf(std::max(c_Piece, 2 * longest));
        size_t have = 0;    // bytes in buf, from its start: the beginning of an unfinished line
        bool first = true;  // the byte-order mark is still to be looked for
        for (;;) {
            ssize_t got = ReadSome(fd, buf.data() + have, buf.size() - have);
            if (got < 0) {
                Plain(std::string("cannot read the data file: ") + strerror(errno));
                return;
            }
            if (got == 0) break;
            size_t end = have + (size_t)got, pos = 0;
            if (first) {
                if (end < 3) {  // too few bytes yet to tell
                    have = end;
                    continue;
                }
                if (memcmp(buf.data(), c_Bom, 3) == 0) pos = 3;
                first = false;
            }
            for (;;) {
                const char* nl = (const char*)memchr(buf.data() + pos, '\n', end - pos);
                if (!nl) break;
                if (!Line(buf.data() + pos, (size_t)(nl - buf.data()) - pos)) return;
                pos = (size_t)(nl - buf.data()) + 1;
            }
            have = end - pos;
            if (have > longest) {
                TooLong(longest);
                return;
            }
            memmove(buf.data(), buf.data() + pos, have);
        }
        size_t pos = first && have >= 3 && memcmp(buf.data(), c_Bom, 3) == 0 ? 3 : 0;
        if (have > pos) {
            Line(buf.data() + pos, have - pos);
        } else if (line == 0) {
            sink.Problem(1, 1, "empty file; the first line must name the columns");
        }
    }

    void TooLong(size_t longest) {
        sink.Problem(line + 1, 1,
                     "line longer than " + std::to_string(longest) + " bytes, far more than " +
                         (line == 0 ? "the header" : "a record") + " of table " + t->table.tblId +
                         " can take; stopped reading (is this the table's data file?)");
    }

    // One line without its line feed. False when the file must be read no further.
    bool Line(const char* p, size_t n) {
        ++line;
        if (n > 0 && p[n - 1] == '\r') --n;
        // One pass over the bytes finds the tabs and notes the fields that hold other low bytes,
        // sixteen bytes at a time: only the positions of bytes below 0x20 are visited.
        fields.clear();
        const unsigned char* u = (const unsigned char*)p;
        size_t start = 0;
        bool low = false;
        auto lowByte = [&](size_t i) {
            if (u[i] == '\t') {
                fields.push_back({p + start, i - start, (unsigned)start + 1, low});
                start = i + 1;
                low = false;
            } else {
                low = true;
            }
        };
        const __m128i below = _mm_set1_epi8(0x1F);
        size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            __m128i x = _mm_loadu_si128((const __m128i*)(u + i));
            unsigned mask = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(x, below), x));
            for (; mask; mask &= mask - 1) lowByte(i + (size_t)__builtin_ctz(mask));
        }
        for (; i < n; ++i)
            if (u[i] < 0x20) lowByte(i);
        fields.push_back({p + start, n - start, (unsigned)start + 1, low});
        unsigned endColumn = (unsigned)n + 1;
        if (line % c_ProgressEvery == 0)
            ShowProgress("publish: reading " + ShownText(t->dataPath) + ": " + std::to_string(line) + " lines");
        if (line == 1) return sink.Header(line, fields, endColumn);
        if (n == 0) {
            sink.Problem(line, 1,
                         "blank line; every line after the header must be a record of table " + t->table.tblId +
                             " (delete the line)");
            return true;
        }
        return sink.Record(line, fields, endColumn);
    }

    ManifestTable* t;
    RowSink sink;
    unsigned line = 0;
    std::vector<FieldText> fields;
};

}  // namespace

void ReadDataFile(ManifestTable* t, Problems* problems) {
    try {
        TsvFile(t, problems).Read();
    } catch (const std::bad_alloc&) {
        ReportNoMemoryForRecords(t, problems);
    }
}

}  // namespace kxshm
