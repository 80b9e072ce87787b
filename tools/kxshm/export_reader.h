// What an export writes: the published tables read back from the current face of every group,
// with their definitions, columns, patterns and record values, checked with the library's own
// validation code first. Only what a manifest and a data file can state again is accepted.
#ifndef KXSHM_EXPORT_READER_H
#define KXSHM_EXPORT_READER_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "face_check.h"
#include "mng_view.h"

namespace kxshm {

struct ExportedTable {
    TableInfo info;
    std::vector<std::vector<std::string>> rows;  // stored values, trailing fill bytes dropped
};

struct ExportedGroup {
    GroupRecord record;
    std::string name;  // the manifest's name: a grown group's "NAME~N" is exported as NAME
    char face = 'A';   // the current face, which was read
    std::vector<ExportedTable> tables;
};

// Reads one whole published version under key: the groups of the set (below) with their tables.
// Export takes no lock, so a publish may switch faces while it reads, and after its grace period
// rewrite a face that is still being read. Each try therefore reads the management segment and
// copies the current face of every group out of shared memory, then makes sure nothing changed
// meanwhile: the directory and group flags, counts and keys read before and after agree, the keys
// still lead to the same segments, and no other process attached or detached the management
// segment (see CopyOnce for why that is enough). A disturbed try is made again, a few times at
// most. The tables are then read from the copy.
//
// The set: the groups the current directory names a table of, and those whose current face holds
// no tables (a group of the manifest without tables). A group the directory does not name whose
// face holds tables (one the manifest no longer names, or a position a group outgrew) is left out.
//
// Returns an exit status with the message in *err when it is not KX_EXIT_OK: KX_EXIT_NOT_FOUND when
// there is no management segment; KX_EXIT_FAILED when it cannot be read, when every try met a
// change, or when a group of the set has no current face, a face cannot be attached or fails its
// check, or a stored value or pattern row has a form no manifest or data file can give (a NUL or
// fill byte inside a value, an empty table number, pattern fields the publisher would not write).
int ReadPublishedSet(key_t key, MngInfo* info, std::vector<ExportedGroup>* out, std::string* err);

}  // namespace kxshm

#endif  // KXSHM_EXPORT_READER_H
