// The management segment as queries read it: trace level, the group list up to its first empty
// record (at most 100 groups), the directory flag and both directory faces.
#ifndef KXSHM_MNG_VIEW_H
#define KXSHM_MNG_VIEW_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/segment_view.h"

namespace kxshm {

struct GroupRecord {
    int position = 0;
    std::string name;
    bool nameTerminated = true;  // the name ends inside its 32 bytes
    long flag = 0;
    key_t keyA = 0, keyB = 0;
    long length = 0;
};

struct DirectoryEntry {
    std::string tblId;
    std::string group;
    bool terminated = true;  // both texts end inside their fields
};

struct MngInfo {
    long traceLevel = 0;
    std::vector<GroupRecord> groups;  // positions 0 .. up to the first empty name
    bool lastPlaceUsed = false;       // the 101st place holds a name, which no query reads
    long dirFlag = 0;
    long countA = 0, countB = 0;               // as stored
    std::vector<DirectoryEntry> faceA, faceB;  // the entries the counts name (0 to 4,096)
    bool FaceACurrent() const { return dirFlag == 1; }
    const GroupRecord* Group(const std::string& name) const;  // the first of that name
};

// The manifest's name of a group that grew into a new position and is stored as "NAME~N" (N from
// 2), else empty.
std::string GrownGroupName(const std::string& stored);

// False with a message when the segment is smaller than the management layout.
bool ReadManagement(const kxq::SegmentView& v, MngInfo* out, std::string* err);

class KeyedSegment;
// Opens, attaches (read-write when writable) and reads the management segment under key. False
// with the message in *err and *status 1 when there is none, 3 when it cannot be read.
bool AttachManagement(key_t key, bool writable, KeyedSegment* mng, MngInfo* info, int* status, std::string* err);

// AttachManagement for the subcommand what, which complains of a failure itself.
bool OpenPublished(const char* what, key_t key, bool writable, KeyedSegment* mng, MngInfo* info, int* status);

}  // namespace kxshm

#endif  // KXSHM_MNG_VIEW_H
