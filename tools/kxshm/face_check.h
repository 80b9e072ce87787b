// Reading and checking one data segment (one face of a memory group) with the library's own
// validation code: every offset and count inside the segment, pattern limits, record lengths, and
// for each index its area, its key fields, its record positions and its order by the library's
// text comparison. inspect shows what this reads; check lists the faults; publish runs it over
// every image it writes, before the face is switched to.
#ifndef KXSHM_FACE_CHECK_H
#define KXSHM_FACE_CHECK_H

#include <string>
#include <vector>

#include "KX_SHMCOM.h"
#include "core/segment_view.h"

namespace kxshm {

struct PatternInfo {
    std::string note;       // field 0
    std::string name;       // field 1
    std::string condition;  // field 2
    std::vector<std::string> params;
    std::string rowLenText, rowNumText;    // fields 4 and 5 as stored
    int fieldCount = 0;                    // fields in the row
    bool indexed = false;                  // field 3 is not the no-index text
    long stPos = 0, recLn = 0, rowNm = 0;  // fields 3 to 5 as the library reads them (DecimalText)
};

struct TableInfo {
    long defIndex = 0;
    ST_TblDef def;
    bool columnsOk = false;  // the column list passed the library's check
    long recLen = 0;
    long records = 0;  // valid when the data area passed too
    bool dataOk = false;
    std::vector<std::string> columnNames;
    std::vector<long> columnSizes;
    std::vector<PatternInfo> patterns;
    std::string Id() const;
    std::string No() const;
};

struct FaceInfo {
    long defNum = 0;
    std::vector<TableInfo> tables;  // the definitions that could be read
};

// Reads the face as queries read it. Every fault met is appended to faults as "table ID: what"
// (or a face-level text); what cannot be read is skipped.
void ReadFace(const kxq::SegmentView& v, FaceInfo* out, std::vector<std::string>* faults);

// Everything ReadFace checks, and in depth every pattern: condition limits, the columns its terms
// name, and for an index its key layout, area, record positions, agreement of keys with records
// and the order of its rows.
void CheckFace(const kxq::SegmentView& v, FaceInfo* out, std::vector<std::string>* faults);

}  // namespace kxshm

#endif  // KXSHM_FACE_CHECK_H
