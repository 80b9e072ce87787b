// Aligned and tab-separated views of a result text.
#include "text_table.h"

#include <stdint.h>

#include <vector>

#include "KX_SHMCOM.h"

namespace kxshm {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// The inner loop runs up to and including the line's end, which closes the last field. "a\t\tb\n"
// gives one row of three fields, the middle one empty. A final line feed starts no further row,
// while an empty line gives a row of one empty field.
Rows Split(const std::string& text) {
    Rows rows;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        if (nl == std::string::npos) nl = text.size();
        std::vector<std::string> fields;
        size_t start = pos;
        for (size_t i = pos; i <= nl; ++i) {
            if (i < nl && text[i] != '\t') continue;
            fields.push_back(text.substr(start, i - start));
            start = i + 1;
        }
        rows.push_back(fields);
        pos = nl + 1;
    }
    return rows;
}

// Blanks at the end stay, because in a data file they are part of the value.
std::string WithoutFill(const std::string& field) {
    size_t n = field.size();
    while (n > 0 && (unsigned char)field[n - 1] == KX_FILL_BYTE) --n;
    return field.substr(0, n);
}

// Unlike WithoutFill, this also drops the value's own trailing blanks, so its result suits display
// only.
std::string Shown(const std::string& field) {
    std::string s = field;
    for (char& ch : s)
        if ((unsigned char)ch == KX_FILL_BYTE) ch = ' ';
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return s.substr(0, n);
}

bool Wide(uint32_t cp) {
    return (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF && cp != 0x303F) ||
           (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) || (cp >= 0xFE30 && cp <= 0xFE4F) ||
           (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1FAFF) ||
           (cp >= 0x20000 && cp <= 0x3FFFD);
}

}  // namespace

size_t DisplayWidth(const std::string& s) {
    size_t width = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = (unsigned char)s[i];
        // The lead byte's top bits give the length, and 0 marks a byte that cannot begin a
        // character. For E3 81 82 the length is 3 and cp goes 0x3, 0xC1, 0x3042, which is wide and
        // counts two.
        size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        uint32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = len > 0 && i + len <= s.size();
        for (size_t k = 1; ok && k < len; ++k) {
            unsigned char c = (unsigned char)s[i + k];
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (!ok) {
            // Moving on by one byte only lets a sound character right after the broken one still
            // be recognized.
            width += 1;  // a byte that is not UTF-8
            i += 1;
            continue;
        }
        width += Wide(cp) ? 2 : 1;
        i += len;
    }
    return width;
}

// Needs two passes, since no line can be padded before the widest cell of each column is known.
// Rows may differ in length.
void PrintAligned(const std::string& text, FILE* out) {
    Rows rows = Split(text);
    std::vector<size_t> widths;
    for (std::vector<std::string>& r : rows) {
        for (size_t c = 0; c < r.size(); ++c) {
            r[c] = Shown(r[c]);
            if (c >= widths.size()) widths.push_back(0);
            size_t w = DisplayWidth(r[c]);
            if (w > widths[c]) widths[c] = w;
        }
    }
    for (const std::vector<std::string>& r : rows) {
        std::string line;
        for (size_t c = 0; c < r.size(); ++c) {
            line += r[c];
            // A cell 5 wide in a column 8 wide gets 8 - 5 + 2 = 5 blanks. The difference cannot go
            // below zero, as the widths were taken from these same cells.
            if (c + 1 < r.size()) line.append(widths[c] - DisplayWidth(r[c]) + 2, ' ');
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        fprintf(out, "%s\n", line.c_str());
    }
}

void PrintTsv(const std::string& text, FILE* out) {
    for (const std::vector<std::string>& r : Split(text)) {
        std::string line;
        for (size_t c = 0; c < r.size(); ++c) {
            if (c) line += '\t';
            line += WithoutFill(r[c]);
        }
        fprintf(out, "%s\n", line.c_str());
    }
}

}  // namespace kxshm
