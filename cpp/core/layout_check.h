// Validation rules for stored tables, shared by the query module and the segment checker.
//
// Each function checks one stored structure against its segment and the reader's limits and
// returns null when it is sound, or a fixed text naming the fault (the query module logs it with
// -7; the checker lists it). No function here keeps state.
#ifndef KX_LAYOUT_CHECK_H
#define KX_LAYOUT_CHECK_H

#include "KX_SHMCOM.h"
#include "core/segment_view.h"

namespace kxq {

// Definition i of the data segment (i >= 0); *pp receives its address inside the segment.
// Inline: a query tries every definition before its table's, one call per definition.
inline const char* DefinitionAt(const SegmentView& v, long i, const unsigned char** pp) {
    const long lDefSize = (long)sizeof(ST_TblDef);
    long lOfs;
    if (i < 0 || __builtin_mul_overflow(i, lDefSize, &lOfs) || !v.Contains(8, lOfs) ||
        !(*pp = v.At(8 + lOfs, lDefSize)))
        return "テーブル定義が共有メモリ外";
    return nullptr;
}

// The pattern row at lPos: its count and fields inside the segment, at most 43 fields of at most
// 767 bytes. Fields go to AcPt (when not null; later fields are emptied); *piFields gets the field
// count and *plNext the offset of the next row.
const char* ReadPatternRow(const SegmentView& v, long lPos, char (*AcPt)[KX_PTN_FIELD_SIZE], int* piFields,
                           long* plNext);
// The same walk and checks for a search by name: the fields go to AcPt only when the row's name
// (field 1; empty in a row of fewer than two fields) is cName, lName bytes long (*pbNamed true).
const char* ReadPatternRowNamed(const SegmentView& v, long lPos, const char* cName, size_t lName,
                                char (*AcPt)[KX_PTN_FIELD_SIZE], int* piFields, long* plNext, bool* pbNamed);

// The column list inside the segment, at least one column, no negative width, a record length
// above 0, and a header line and row line that fit half of the first result buffer.
// *plRecLen and *plHeaderLen receive the record length and the header line's length.
const char* CheckColumns(const SegmentView& v, const ST_TblDef& def, long* plRecLen, long* plHeaderLen);

// Column c of the list (already checked by CheckColumns).
const unsigned char* ColumnName(const SegmentView& v, const ST_TblDef& def, long c);
long ColumnSize(const SegmentView& v, const ST_TblDef& def, long c);

// The first column of the checked list named exactly cName (whole text, byte for byte): its
// position, with *plOfs its offset in a record and *plSize its width; -1 (outputs untouched) when
// no column has that name.
long FindColumn(const SegmentView& v, const ST_TblDef& def, const char* cName, long* plOfs, long* plSize);

// The data area inside the segment and a whole number of records.
const char* CheckDataArea(const SegmentView& v, const ST_TblDef& def, long lRecLen);

// The index area of rowNm rows of recLn bytes from stPos inside the segment, each row long enough
// for the key fields (ending at lKeyEnd) and the 12-byte record position. A count of 0 or less has
// no rows and passes.
const char* CheckIndexArea(const SegmentView& v, long stPos, long recLn, long rowNm, long lKeyEnd);

// A record of lRecLen bytes at lTblRecPos lies inside the data area.
bool RecordInside(const ST_TblDef& def, long lRecLen, long lTblRecPos);

}  // namespace kxq

#endif  // KX_LAYOUT_CHECK_H
