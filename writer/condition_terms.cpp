// Condition parsing and index key layout, mirroring how the reader cuts a condition text and where
// its index search looks for the key fields.
#include "condition_terms.h"

#include <limits.h>
#include <string.h>

#include "KX_SHMCOM.h"
#include "data_image.h"

namespace kxw {

// Turns a condition text into terms, places the key fields those terms name in an index row, and
// cleans and compares key texts. Each single blank ends a token and every four tokens make a term,
// so two blanks in a row give an empty token that still takes a slot. ComputeKeyLayout takes the
// resulting terms and finds their columns by name, which is why the '@' suffix is cut off during
// parsing.
std::vector<Term> ParseCondition(const std::string& condition) {
    std::vector<Term> terms;
    size_t start = 0;
    size_t t = 0;
    for (size_t i = 0; i <= condition.size(); ++i) {
        if (i < condition.size() && condition[i] != ' ') continue;
        std::string token = condition.substr(start, i - start);
        start = i + 1;
        // In "A = 1 AND B = 2" token 3 is AND, the last part of term 0, and token 4 is B, the
        // first part of term 1.
        if (t / 4 >= terms.size()) terms.resize(t / 4 + 1);
        Term& term = terms[t / 4];
        switch (t % 4) {
        case 0: {
            size_t at = token.find('@');
            term.numeric = at != std::string::npos;
            term.left = term.numeric ? token.substr(0, at) : token;
            break;
        }
        case 1: term.hikaku = token; break;
        case 2: term.right = token; break;
        default: term.ketugo = token; break;
        }
        ++t;
    }
    // The reader's list ends at the first term without a name.
    for (size_t k = 0; k < terms.size(); ++k) {
        // An empty condition yields one empty token and so one nameless term; dropping it here
        // leaves an empty list.
        if (terms[k].left.empty()) {
            terms.resize(k);
            break;
        }
    }
    return terms;
}

static int FindColumn(const std::vector<Column>& columns, const std::string& name) {
    for (size_t c = 0; c < columns.size(); ++c)
        if (columns[c].name == name) return (int)c;
    return -1;
}

// Writes *out only on success and *err only on failure. A term with another operator must still
// name a column, but takes no room in the row.
bool ComputeKeyLayout(const std::vector<Column>& columns, const std::vector<Term>& terms, KeyLayout* out,
                      std::string* err) {
    KeyLayout k;
    long q = 0;
    for (size_t j = 0; j < terms.size(); ++j) {
        int col = FindColumn(columns, terms[j].left);
        if (col < 0) {
            *err = "term " + std::to_string(j) + " names no column: " + terms[j].left;
            return false;
        }
        if (terms[j].hikaku != "=") continue;
        if (j >= columns.size()) {
            *err = "key term " + std::to_string(j) + " has no column entry " + std::to_string(j) +
                   " to size its key offset";
            return false;
        }
        k.termNo.push_back((int)j);
        k.column.push_back(col);
        k.offset.push_back(q);
        k.width.push_back(columns[col].size);
        // The offset moves on by the size of column entry j, not of the column the term names.
        // With columns A(4) and B(6) and key terms B, A, field B covers 0 to 5 but A starts at 4,
        // so the overlap check below refuses the layout.
        q += columns[j].size;
    }
    if (k.termNo.empty()) {
        *err = "indexed pattern has no key term (operator \"=\")";
        return false;
    }
    long end = 0;
    for (size_t p = 0; p < k.offset.size(); ++p) {
        for (size_t r = 0; r < p; ++r) {
            bool apart = k.offset[p] >= k.offset[r] + k.width[r] || k.offset[r] >= k.offset[p] + k.width[p];
            if (!apart) {
                *err = "key fields " + std::to_string(r) + " and " + std::to_string(p) +
                       " would overlap in the index row (key term " + std::to_string(k.termNo[p]) + " sits at offset " +
                       std::to_string(k.offset[p]) + ")";
                return false;
            }
        }
        if (k.offset[p] + k.width[p] > end) end = k.offset[p] + k.width[p];
    }
    // Subtracting on this side keeps the full row length, record position included, within an int.
    if (end > INT_MAX - KX_RECPOS_LEN) {
        *err = "index row too long";
        return false;
    }
    k.rowLen = end + KX_RECPOS_LEN;
    *out = k;
    return true;
}

static size_t TrimmedBlanks(const std::string& s) {
    size_t n = s.size();
    while (n > 0 && s[n - 1] == ' ') --n;
    return n;
}

// Trailing blanks do not count, so "AB  " equals "AB", and a text that is the beginning of another
// sorts before it.
int CompareKeyText(const std::string& a, const std::string& b) {
    size_t la = TrimmedBlanks(a), lb = TrimmedBlanks(b);
    size_t n = la < lb ? la : lb;
    int c = n ? memcmp(a.data(), b.data(), n) : 0;  // memcmp compares unsigned bytes
    if (c != 0) return c < 0 ? -1 : 1;
    return la < lb ? -1 : (la > lb ? 1 : 0);
}

std::string KeyText(const std::string& value) {
    size_t n = value.size();
    while (n > 0 && (unsigned char)value[n - 1] == KX_FILL_BYTE) --n;
    return value.substr(0, n);
}

// An empty text passes. Fill bytes inside the text fail, so KeyText has to cut the trailing ones
// first.
bool KeyTextUsable(const std::string& keyText) {
    for (unsigned char ch : keyText)
        if (ch < 0x20) return false;
    return true;
}

}  // namespace kxw
