// Reads the records of every table of a manifest from its source: data files one by one, and
// database queries grouped by database, so that all tables from one database come from one
// read-only snapshot of it.
#ifndef KXSHM_SOURCE_READER_H
#define KXSHM_SOURCE_READER_H

#include "manifest.h"

namespace kxshm {

void ReadTableSources(Manifest* m, Problems* problems);

}  // namespace kxshm

#endif  // KXSHM_SOURCE_READER_H
