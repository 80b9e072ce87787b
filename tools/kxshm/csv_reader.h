// Data files as comma-separated values: a header line naming the table's columns in their order,
// then one record per line. A field may be quoted with '"'; inside quotes a doubled quote stands for
// one quote, and commas, carriage returns and line feeds are part of the value. Records end at CRLF
// or LF; a line ending after the last record is optional. Unquoted fields cannot hold a quote. A
// UTF-8 byte order mark at the start is skipped.
#ifndef KXSHM_CSV_READER_H
#define KXSHM_CSV_READER_H

#include "manifest.h"

namespace kxshm {

// Reads t->dataPath in pieces into t->table.records through the row sink, which checks every value
// as it checks a tab-separated file's. Problems name the file, line and column (bytes, from 1)
// where the field starts (for a fault inside an unquoted field, the byte itself). An empty line is
// refused as in a tab-separated file: a one-column table writes an empty value as "".
void ReadCsvFile(ManifestTable* t, Problems* problems);

}  // namespace kxshm

#endif  // KXSHM_CSV_READER_H
