// Data files: tab-separated text, one record per line, a header line naming the table's columns
// in their order. There is no quoting or escaping: a tab always separates fields and a line feed
// always ends the record (a carriage return before it is dropped), so no value can hold either.
//
// A UTF-8 byte-order mark before the header is dropped (columns count from the byte after it). The
// file's final line feed ends its last line and does not begin another; any other empty line is
// refused, whatever the width of the table. The file is read in pieces, never whole: a line longer
// than any record of the table could be (its widths, the tabs between them, a carriage return, and
// some slack so that a slightly long value is still reported at its field) ends the reading, and so
// does a table that passes the largest data area the library reads, so a device such as /dev/zero
// is refused instead of being read without end.
#ifndef KXSHM_TSV_READER_H
#define KXSHM_TSV_READER_H

#include "manifest.h"

namespace kxshm {

// Reads t->dataPath through a RowSink into t->table.records. Problems name the file, line and
// column (bytes, from 1).
void ReadDataFile(ManifestTable* t, Problems* problems);

}  // namespace kxshm

#endif  // KXSHM_TSV_READER_H
