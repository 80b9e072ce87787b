// What an export writes: the published tables read back from the current face of every group,
// with their definitions, columns, patterns and record values, checked with the library's own
// validation code first. Only what a manifest and a data file can state again is accepted.
#ifndef KXSHM_EXPORT_READER_H
#define KXSHM_EXPORT_READER_H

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

// Reads the groups of info that make up the published set: those the current directory names a
// table of, and those whose current face holds no tables (a group of the manifest without tables).
// A group the directory does not name whose face holds tables (one the manifest no longer names,
// or a position a group outgrew) is left out. False with a message when a group of the set has no
// current face, a face cannot be attached or fails its check, or a stored value or pattern row has
// a form no manifest or data file can give (a NUL or fill byte inside a value, an empty table
// number, pattern fields the publisher would not write).
bool ReadPublishedGroups(const MngInfo& info, std::vector<ExportedGroup>* out, std::string* err);

}  // namespace kxshm

#endif  // KXSHM_EXPORT_READER_H
