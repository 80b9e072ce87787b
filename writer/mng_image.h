// The bytes of the management segment: trace level, group list and table directory.
//
// Thread safety: plain functions on their arguments; writing into a segment that readers use is
// the caller's business (switch a face flag only after the face it selects is written).
#ifndef KXW_MNG_IMAGE_H
#define KXW_MNG_IMAGE_H

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace kxw {

// One memory group record (ST_ShmDef).
struct Group {
    std::string name;  // at most 31 bytes; an empty name ends the list where it stands
    long flag = 1;     // 1: face A current, 2: face B current (any value is written)
    key_t keyA = 0;
    key_t keyB = 0;
    long length = 0;
};

// One directory entry (ST_TblShmDef).
struct DirEntry {
    std::string tblId;  // at most 47 bytes
    std::string group;  // at most 31 bytes
};

// The directory header and both faces. The stored counts are the number of entries unless given.
struct Directory {
    long flag = 1;                       // 1: face A current, any other value: face B
    std::vector<DirEntry> faceA, faceB;  // at most 4,096 each
    std::optional<long> countA, countB;  // stored TblNum_A / TblNum_B when set
};

struct Management {
    long traceLevel = 0;
    std::vector<Group> groups;  // at most 101 (100 groups and room for the ending record)
    Directory directory;
};

// Each writer works on a management area of at least 661,048 bytes at mng and returns false with a
// message when a text or a list does not fit (nothing is written then).
void WriteTraceLevel(unsigned char* mng, long level);
// Writes the records and clears every later place of the group list, so the list ends after them
// (unless all 101 places are used).
bool WriteGroups(unsigned char* mng, const std::vector<Group>& groups, std::string* err);
// Writes the directory header and both faces; entries after the given ones are cleared.
bool WriteDirectory(unsigned char* mng, const Directory& dir, std::string* err);
bool WriteManagement(unsigned char* mng, const Management& m, std::string* err);
// A fresh 661,048-byte image holding m.
bool BuildManagementImage(const Management& m, std::vector<unsigned char>* out, std::string* err);

}  // namespace kxw

#endif  // KXW_MNG_IMAGE_H
