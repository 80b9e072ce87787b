// Condition terms as the reader cuts them from a pattern's condition text, and the layout and order
// of the index rows that the reader's index search expects.
//
// Thread safety: plain functions on their arguments; no shared state.
#ifndef KXW_CONDITION_TERMS_H
#define KXW_CONDITION_TERMS_H

#include <string>
#include <vector>

namespace kxw {

struct Column;

// One condition term. The text is cut into tokens at every single blank (0x20) and at its end;
// token t fills field t % 4 of term t / 4: name, operator, value, connective. A name containing '@'
// makes the term numeric and is cut at its first '@'. The list ends at the first term whose name is
// empty (so "@X" or a leading blank end it at once).
struct Term {
    std::string left;  // column name, '@' and what followed cut off
    bool numeric = false;
    std::string hikaku;  // operator token
    std::string right;   // value token ("?" for a placeholder)
    std::string ketugo;  // connective token; empty after the last term
};
std::vector<Term> ParseCondition(const std::string& condition);

// Where the reader looks for the key fields of an index row. Key terms are the terms whose operator
// is exactly "=", in term order. Key p is term termNo[p]; its field starts at offset[p], the running
// sum of the ColumnSize of column-list ENTRY j for every earlier key term j (the entry at position j,
// not the column that term j names), and is width[p] bytes wide: the size of the column term
// termNo[p] names (the first column of that name). rowLen is the index row length: the end of the
// last key field plus the 12-byte record position field.
struct KeyLayout {
    std::vector<int> termNo;
    std::vector<int> column;  // column-list position of the column each key term names
    std::vector<long> offset;
    std::vector<long> width;
    long rowLen = 0;
};
// False with a message when the layout cannot be written: no key term; a term naming no column;
// a key term number j with no column entry j; key fields that would overlap.
bool ComputeKeyLayout(const std::vector<Column>& columns, const std::vector<Term>& terms, KeyLayout* out,
                      std::string* err);

// The key order of index rows, as the reader's text comparison of a stored field with a bound value
// implies it. A key's text is the stored value less its trailing fill bytes (0x1F); two keys compare
// byte by byte as unsigned bytes after trailing blanks are removed from both, a proper prefix being
// the lesser. For keys whose bytes are all 0x20 or above this agrees, for every pair and for every
// bound value of the same kind, with the sign the reader's comparison gives, so the rows equal to a
// bound value stand together and the binary search finds all of them. Bytes below 0x20 break that
// agreement, which is why the image builder refuses them in key fields (see KeyTextUsable).
// Result: negative, 0 or positive.
int CompareKeyText(const std::string& a, const std::string& b);
// The key text of a stored value: trailing fill bytes removed.
std::string KeyText(const std::string& value);
// True when every byte of the key text is 0x20 or above.
bool KeyTextUsable(const std::string& keyText);

}  // namespace kxw

#endif  // KXW_CONDITION_TERMS_H
