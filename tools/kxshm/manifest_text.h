// The manifest's text, read with limits before the TOML parser sees it. The parser descends once
// per dotted key part and per nested value, so a key of tens of thousands of parts exhausts the
// stack; and a device or a huge file would be read without end. Refused, each with its place:
// a path that is a directory or a device (a pipe is read like a file), a text of more than
// kMaxBytes, a key of more than kMaxKeyParts dotted parts, and values nested more than
// kMaxNesting deep. A manifest needs 3 of each (group.table.pattern, a list of inline tables).
#ifndef KXSHM_MANIFEST_TEXT_H
#define KXSHM_MANIFEST_TEXT_H

#include <stddef.h>

#include <string>

#include "manifest.h"

namespace kxshm {

struct ManifestLimits {
    static const size_t kMaxBytes = 16u << 20;
    static const unsigned kMaxKeyParts = 32;
    static const unsigned kMaxNesting = 32;
};

// Reads the manifest at path into *text. False with one problem when it is refused.
bool ReadManifestText(const std::string& path, std::string* text, Problems* problems);

// Checks key parts and nesting of a TOML text (strings and comments are skipped as the parser
// skips them). False with one problem at the place that passes a limit.
bool CheckManifestShape(const std::string& path, const std::string& text, Problems* problems);

}  // namespace kxshm

#endif  // KXSHM_MANIFEST_TEXT_H
