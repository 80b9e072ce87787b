// The manifest's text, read with limits before the TOML parser sees it. The parser descends once
// per dotted key part and per nested value, so a key of tens of thousands of parts exhausts the
// stack; and a device or a huge file would be read without end. Refused, each with its place:
// a path that is a directory or a device (a pipe is read like a file), a text of more than
// c_MaxBytes, a key of more than c_MaxKeyParts dotted parts, values nested more than c_MaxNesting
// deep, and bytes outside ASCII anywhere but in strings and comments (TOML allows none there, and
// the parser mishandles some). A manifest needs 3 of each (group.table.pattern, a list of inline
// tables).
#ifndef KXSHM_MANIFEST_TEXT_H
#define KXSHM_MANIFEST_TEXT_H

#include <stddef.h>

#include <string>

#include "manifest.h"

namespace kxshm {

struct ManifestLimits {
    static const size_t c_MaxBytes = 16u << 20;
    static const unsigned c_MaxKeyParts = 32;
    static const unsigned c_MaxNesting = 32;
};

// Reads the manifest at path into *text. False with one problem when it is refused.
bool ReadManifestText(const std::string& path, std::string* text, Problems* problems);

// Checks the bytes, key parts and nesting of a TOML text (strings and comments are skipped as the
// parser skips them). False with one problem at the place that passes a limit.
bool CheckManifestShape(const std::string& path, const std::string& text, Problems* problems);

// The text with every byte beyond ASCII replaced by 'x': the same lines and byte columns. Once the
// checks above pass, a sound manifest holds such bytes only in strings and comments, where the
// parser reads them safely; in malformed input it may look at them elsewhere, and its handling of
// some there is not sound. So the stand-in is parsed first and its errors reported; only a text
// whose stand-in parses is parsed itself.
std::string AsciiStandIn(const std::string& text);

}  // namespace kxshm

#endif  // KXSHM_MANIFEST_TEXT_H
