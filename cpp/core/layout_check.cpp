// Validation rules for stored tables, shared by the query module and the segment checker.
#include "core/layout_check.h"

#include <stdint.h>
#include <string.h>

namespace kxq {
namespace {

const long c_ColSize = (long)sizeof(ST_ColumnDef);
const long c_HalfFirstBuffer = KX_RESULT_FIRST_BUFFER / 2;

// a * b without overflow for non-negative operands; false when it would pass LONG_MAX.
bool Multiply(long a, long b, long* pOut) { return !__builtin_mul_overflow(a, b, pOut); }

}  // namespace

namespace {

// TextLen for the common short field: when the eight bytes at lOfs (0 or more) lie in the segment,
// that is lOfs <= lWordEnd (the segment size less 8, negative for a smaller segment), and hold a
// zero byte, the first one ends the text (the borrow of the zero-byte test only runs upwards from a
// zero byte, so its lowest flag is the first zero). lMaxLen must be at least 7.
inline long ShortTextLen(const SegmentView& v, long lOfs, long lMaxLen, long lWordEnd) {
    if (lOfs <= lWordEnd) {
        uint64_t w;
        memcpy(&w, v.pBase + lOfs, 8);
        uint64_t z = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
        if (z) return __builtin_ctzll(z) >> 3;
    }
    return v.TextLen(lOfs, lMaxLen);
}

// Walks the pattern row at lPos: its count and every field checked, each field's offset and
// length recorded. Null when sound, else the fault's text.
const char* WalkPatternRow(const SegmentView& v, long lPos, long* plFieldOfs, long* plFieldLen, int* piFields,
                           long* plNext) {
    int32_t n;
    if (!v.Read(lPos, &n)) return "アクセスパターン行が共有メモリ外";
    if (n < 0 || n > KX_PTN_FIELD_MAX) return "アクセスパターン項目数不正";
    long lOfs = lPos + 4;  // not negative: the count was read at lPos
    const long lWordEnd = v.lSize >= 8 ? (long)(v.lSize - 8) : -1;
    for (int f = 0; f < n; f++) {
        long l = ShortTextLen(v, lOfs, KX_PTN_FIELD_SIZE - 1, lWordEnd);
        if (l < 0) {
            // Either the field runs past the segment or past 767 bytes; say which.
            return v.TextLen(lOfs, (long)v.lSize) < 0 ? "アクセスパターン行が共有メモリ外"
                                                      : "アクセスパターン項目長超過";
        }
        plFieldOfs[f] = lOfs;
        plFieldLen[f] = l;
        lOfs += l + 1;
    }
    *piFields = n;
    *plNext = lOfs;
    return nullptr;
}

void CopyFields(const SegmentView& v, const long* plFieldOfs, const long* plFieldLen, int n,
                char (*AcPt)[KX_PTN_FIELD_SIZE]) {
    for (int f = 0; f < n; f++) {
        memcpy(AcPt[f], v.pBase + plFieldOfs[f], (size_t)plFieldLen[f]);
        AcPt[f][plFieldLen[f]] = 0;
    }
    for (int f = n; f < KX_PTN_FIELD_SLOTS; f++) AcPt[f][0] = 0;
}

}  // namespace

const char* ReadPatternRow(const SegmentView& v, long lPos, char (*AcPt)[KX_PTN_FIELD_SIZE], int* piFields,
                           long* plNext) {
    long lFieldOfs[KX_PTN_FIELD_MAX], lFieldLen[KX_PTN_FIELD_MAX];
    int n;
    if (const char* cFault = WalkPatternRow(v, lPos, lFieldOfs, lFieldLen, &n, plNext)) return cFault;
    if (AcPt) CopyFields(v, lFieldOfs, lFieldLen, n, AcPt);
    if (piFields) *piFields = n;
    return nullptr;
}

const char* ReadPatternRowNamed(const SegmentView& v, long lPos, const char* cName, size_t lName,
                                char (*AcPt)[KX_PTN_FIELD_SIZE], int* piFields, long* plNext, bool* pbNamed) {
    long lFieldOfs[KX_PTN_FIELD_MAX], lFieldLen[KX_PTN_FIELD_MAX];
    int n;
    if (const char* cFault = WalkPatternRow(v, lPos, lFieldOfs, lFieldLen, &n, plNext)) return cFault;
    // A row of fewer than two fields has an empty name.
    const long lRowName = n >= 2 ? lFieldLen[1] : 0;
    *pbNamed = (size_t)lRowName == lName && (lName == 0 || memcmp(v.pBase + lFieldOfs[1], cName, lName) == 0);
    if (*pbNamed) CopyFields(v, lFieldOfs, lFieldLen, n, AcPt);
    *piFields = n;
    return nullptr;
}

const unsigned char* ColumnName(const SegmentView& v, const ST_TblDef& def, long c) {
    return v.pBase + def.TblColPos + c * c_ColSize;
}

long ColumnSize(const SegmentView& v, const ST_TblDef& def, long c) {
    long lSize;
    memcpy(&lSize, v.pBase + def.TblColPos + c * c_ColSize + offsetof(ST_ColumnDef, ColumnSize), sizeof lSize);
    return lSize;
}

long FindColumn(const SegmentView& v, const ST_TblDef& def, const char* cName, long* plOfs, long* plSize) {
    // The compare takes in the name's terminator, so it matches whole names only; a name too long
    // for the 256-byte name field matches none, and no compare reads past the field.
    const size_t lNameLen = strlen(cName);
    if (lNameLen >= sizeof(((ST_ColumnDef*)0)->ColumnName)) return -1;
    long lOfs = 0;
    for (long c = 0; c < def.TblColNum; c++) {
        if (memcmp(ColumnName(v, def, c), cName, lNameLen + 1) == 0) {
            *plOfs = lOfs;
            *plSize = ColumnSize(v, def, c);
            return c;
        }
        lOfs += ColumnSize(v, def, c);
    }
    return -1;
}

const char* CheckColumns(const SegmentView& v, const ST_TblDef& def, long* plRecLen, long* plHeaderLen) {
    long lListLen;
    if (def.TblColNum <= 0) return "カラム定義なし";
    if (!Multiply(def.TblColNum, c_ColSize, &lListLen) || !v.Contains(def.TblColPos, lListLen))
        return "カラム定義が共有メモリ外";
    long lRecLen = 0, lHeaderLen = 0;
    for (long c = 0; c < def.TblColNum; c++) {
        long lSize = ColumnSize(v, def, c);
        if (lSize < 0) return "カラムサイズ不正";
        if (lSize > c_HalfFirstBuffer) return "レコード長超過";  // tested before the sums can overflow
        lRecLen += lSize;
        lHeaderLen += (long)strnlen((const char*)ColumnName(v, def, c), sizeof(((ST_ColumnDef*)0)->ColumnName)) + 1;
        // Each line and its terminator must fit half of the first buffer, so that the growth rule
        // (replace once the text passes half the buffer) always leaves room for the next line.
        if (lRecLen + def.TblColNum + 1 > c_HalfFirstBuffer || lHeaderLen > c_HalfFirstBuffer) return "レコード長超過";
    }
    if (lRecLen <= 0) return "レコード長不正";
    *plRecLen = lRecLen;
    *plHeaderLen = lHeaderLen;
    return nullptr;
}

const char* CheckDataArea(const SegmentView& v, const ST_TblDef& def, long lRecLen) {
    if (!v.Contains(def.TblDataPos, def.TblDataLen)) return "データ領域が共有メモリ外";
    if (def.TblDataLen > INT32_MAX) return "データ領域長超過";
    if (def.TblDataLen % lRecLen != 0) return "データ長がレコード長の倍数でない";
    return nullptr;
}

const char* CheckIndexArea(const SegmentView& v, long stPos, long recLn, long rowNm, long lKeyEnd) {
    if (rowNm <= 0) return nullptr;
    long lAreaLen;
    if (recLn <= 0 || !Multiply(rowNm, recLn, &lAreaLen) || !v.Contains(stPos, lAreaLen))
        return "インデックス領域が共有メモリ外";
    if (recLn - KX_RECPOS_LEN < lKeyEnd) return "インデックス行長不足";
    return nullptr;
}

bool RecordInside(const ST_TblDef& def, long lRecLen, long lTblRecPos) {
    return lTblRecPos >= 0 && lTblRecPos <= def.TblDataLen - lRecLen;
}

}  // namespace kxq
