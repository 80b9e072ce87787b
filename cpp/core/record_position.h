// Decimal texts the loader writes into a pattern row (index start, row length, row count) and at
// the end of each index row (the record's byte offset in the data area), read the one way both the
// query module and the segment checker read them.
//
// Thread safety: plain functions on their arguments.
#ifndef KX_RECORD_POSITION_H
#define KX_RECORD_POSITION_H

#include <stdlib.h>
#include <string.h>

#include "KX_SHMCOM.h"

namespace kxq {

// The value atol gives for the text s: leading blanks and a sign allowed, reading stops at the
// first byte that is not a digit, no digits read as 0, and a value past the range of long saturates.
// A text of nothing but up to 18 digits, the form the loader writes, is read here without the call;
// every other text goes to strtol, which atol is defined as.
inline long DecimalText(const char* s) {
    long l = 0;
    int i = 0;
    for (; i < 18 && s[i] >= '0' && s[i] <= '9'; i++) l = l * 10 + (s[i] - '0');
    return i > 0 && s[i] == '\0' ? l : strtol(s, nullptr, 10);
}

// The record position of an index row: the KX_RECPOS_LEN bytes at pField (the row's last ones,
// not terminated) as a decimal text.
inline long RecordPosition(const unsigned char* pField) {
    char szPos[KX_RECPOS_LEN + 1];
    memcpy(szPos, pField, KX_RECPOS_LEN);
    szPos[KX_RECPOS_LEN] = '\0';
    return DecimalText(szPos);
}

}  // namespace kxq

#endif  // KX_RECORD_POSITION_H
