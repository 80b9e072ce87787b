// Data files: tab-separated text, one record per line, a header line naming the table's columns
// in their order. There is no quoting or escaping: a tab always separates fields and a line feed
// always ends the record (a carriage return before it is dropped), so no value can hold either.
#ifndef KXSHM_TSV_READER_H
#define KXSHM_TSV_READER_H

#include "manifest.h"

namespace kxshm {

// Reads t->dataPath into t->table.rows. Each value must fit its column, hold no NUL or fill byte
// (0x1F), read whole as a number in a numeric column, and hold no byte below 0x20 in an index key
// column. Problems name the file, line and column (bytes, from 1) of the field.
void ReadDataFile(ManifestTable* t, Problems* problems);

}  // namespace kxshm

#endif  // KXSHM_TSV_READER_H
