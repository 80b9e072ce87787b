// Texts from input files as messages show them: bytes a terminal would not show as themselves
// (control bytes, DEL, bytes that are not part of well-formed UTF-8) are written as \xNN, so a
// message never moves the cursor, rings the bell or hides what the input really holds.
#ifndef KXSHM_SHOWN_TEXT_H
#define KXSHM_SHOWN_TEXT_H

#include <stddef.h>

#include <string>

namespace kxshm {

std::string ShownText(const char* p, size_t n);

// Length of the well-formed UTF-8 sequence of two or more bytes at p, of at most n bytes, that a
// terminal shows (C1 controls excluded); 0 when there is none.
size_t ShownUtf8Length(const unsigned char* p, size_t n);
inline std::string ShownText(const std::string& s) { return ShownText(s.data(), s.size()); }

}  // namespace kxshm

#endif  // KXSHM_SHOWN_TEXT_H
