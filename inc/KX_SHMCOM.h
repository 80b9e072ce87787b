// The bytes the loader writes into System V shared memory and the query module reads, described once.
//
// Every integer is native (little-endian) byte order. Counts, offsets, lengths, flags and the trace
// level are signed 64-bit; segment keys are the 32-bit key_t; a pattern row's field count is a signed
// 32-bit integer that may lie at any byte address (read it with a byte copy). Fixed-width texts are
// NUL-terminated inside their width. Offsets in a data segment count from the segment's start, except
// an index row's record position, which counts from the table's data area.
//
// Management segment
//   offset   bytes    content
//   0        8        trace level published for every query
//   8        5,656    group list: 101 ST_ShmDef (100 groups and the empty record that ends the list)
//   5,664    24       ST_TblShmMng: directory flag (1 = face A current, else face B) and entry counts
//   5,688    327,680  directory face A: 4,096 ST_TblShmDef
//   333,368  327,680  directory face B: 4,096 ST_TblShmDef
//   661,048           end of the layout
//
// Data segment (one face of a memory group)
//   offset   bytes    content
//   0        8        TblDefNum: number of table definitions
//   8        688 * n  ST_TblDef records, back to back
//   anywhere after    per table: column list (ST_ColumnDef * TblColNum at TblColPos), pattern area
//                     (TblPtnNum rows at TblPtnPos), data area (TblDataLen bytes at TblDataPos) and the
//                     index areas named by the patterns
//
// Pattern row: int32 n, then n NUL-terminated texts back to back; the next row follows the last
// terminator. Fields: 0 free, 1 pattern name, 2 condition text, 3 index start ("000000000000" = no
// index), 4 index row length, 5 index row count, 6.. parameter names up to the first empty field.
//
// Record: the columns in list order, each exactly ColumnSize bytes, values left-aligned and padded
// with the fill byte 0x1F. Index row: the key fields (in key-term order, each as wide as its column)
// from byte 0, and in its last 12 bytes the decimal record position within the data area.
#ifndef KX_SHMCOM_H
#define KX_SHMCOM_H

#include <stddef.h>
#include <sys/types.h>

#include "KX_DEF.h"

// ---- Limits: every bound the reader and the writer observe, with its reason. ----
enum {
    KX_GROUP_MAX = 100,           // groups served: one attach-table entry per group position
    KX_GROUP_PLACES = 101,        // group list places: 100 groups and the empty ending record
    KX_DIR_ENTRIES = 4096,        // entries in one directory face
    KX_TERM_MAX = 20,             // condition terms used; entry 20 always ends the term list
    KX_TERM_SLOTS = 21,           // size of each term array
    KX_PTN_FIELD_MAX = 43,        // fields in one stored pattern row (one empty field must follow)
    KX_PTN_FIELD_SLOTS = 44,      // AcPt[0] .. AcPt[43]
    KX_PTN_FIELD_SIZE = 768,      // one pattern field: at most 767 bytes and its terminator
    KX_TERM_TEXT_SIZE = 256,      // Left / Right: at most 255 bytes and the terminator
    KX_TERM_OP_SIZE = 5,          // Hikaku / Ketugo: at most 4 bytes and the terminator
    KX_PRM_ROW_SIZE = 256,        // one row of the host's parameter block
    KX_RECPOS_LEN = 12,           // record position field at the end of an index row
    KX_SLOT_FIRST = 100,          // slots created by the first initialisation
    KX_SLOT_GROWTH = 100,         // slots added when a claim finds none free
    KX_LOCK_CAPACITY = 10,        // entries of the process-local lock table
    KX_LOG_PATH_SIZE = 256,       // dated log path
    KX_STAMP_SIZE = 30,           // "%Y/%m/%d %H:%M:%S.%U" timestamp buffer
    KX_NOMATCH_LINE_SIZE = 1024,  // the no-match parameter line and its terminator
};
// First result buffer of a query, and its ceiling: nine doublings; a tenth would pass INT32_MAX.
#define KX_RESULT_FIRST_BUFFER 3072000L
#define KX_RESULT_MAX_BUFFER 1572864000L

// Management key used when "KX_SHM1001_MEMORYID" is not set.
#define KX_DEFAULT_MNG_KEY 800000

// ---- Management segment ----
#define KX_MNG_TRACE_LEVEL_OFS 0L
#define KX_MNG_GROUP_LIST_OFS 8L
#define KX_MNG_DIR_HEADER_OFS 5664L
#define KX_MNG_DIR_FACE_A_OFS 5688L
#define KX_MNG_DIR_FACE_B_OFS 333368L
#define KX_MNG_LAYOUT_END 661048L

// ---- Data segment: the 8-byte count of table definitions, then the definitions ----
#define KX_DATA_DEF_COUNT_OFS 0L
#define KX_DATA_DEFS_OFS 8L

// Text of the index start of a pattern without an index.
#define KX_NO_INDEX_TEXT "000000000000"
#define KX_FILL_BYTE 0x1F

// One memory group: its name, which face is current, and the keys of its two faces.
typedef struct {
    char ShmName[32];  // group name; empty in the record that ends the list
    long ShmFlg;       // 1: face A current, 2: face B current
    key_t ShmID_A;     // key of face A
    key_t ShmID_B;     // key of face B
    long ShmLength;    // segment length (informative; not read by queries)
} ST_ShmDef;

// Header of the table directory.
typedef struct {
    long ShmFlg;    // 1: directory face A current; any other value: face B
    long TblNum_A;  // entries in use in face A
    long TblNum_B;  // entries in use in face B
} ST_TblShmMng;

// One directory entry: table id to memory group.
typedef struct {
    char TblId[48];
    char ShmName[32];
} ST_TblShmDef;

// One table definition in a data segment.
typedef struct {
    char TblNo[8];          // table number; an empty one makes the definition absent
    char TblId[48];         // table id
    char AcType[24];        // logged only
    char TextName[256];     // logged only
    char XmlFileName[256];  // logged only
    char TblName[48];       // logged only
    long TblDataPos;        // offset of the data area
    long TblDataLen;        // length of the data area
    long TblColPos;         // offset of the column list
    long TblColNum;         // number of columns
    long TblPtnPos;         // offset of the pattern area
    long TblPtnNum;         // number of pattern rows
} ST_TblDef;

// One column of a table.
typedef struct {
    char ColumnName[256];
    long ColumnSize;  // width in a record
} ST_ColumnDef;

// One result slot: which thread holds it and the buffer of its result text.
typedef struct {
    pid_t tid;     // kernel thread id of the holder; 0 when free
    long szOut;    // not used by the module
    char* arrOut;  // result buffer (heap), NUL-terminated text; null after a fetch
} ST_ThreadMng;

#ifdef __cplusplus
static_assert(sizeof(long) == 8 && sizeof(key_t) == 4, "64-bit Linux layout");
static_assert(sizeof(ST_ShmDef) == 56 && offsetof(ST_ShmDef, ShmFlg) == 32 && offsetof(ST_ShmDef, ShmID_A) == 40 &&
                  offsetof(ST_ShmDef, ShmID_B) == 44 && offsetof(ST_ShmDef, ShmLength) == 48,
              "ST_ShmDef layout");
static_assert(sizeof(ST_TblShmMng) == 24 && offsetof(ST_TblShmMng, TblNum_A) == 8 &&
                  offsetof(ST_TblShmMng, TblNum_B) == 16,
              "ST_TblShmMng layout");
static_assert(sizeof(ST_TblShmDef) == 80 && offsetof(ST_TblShmDef, ShmName) == 48, "ST_TblShmDef layout");
static_assert(sizeof(ST_TblDef) == 688 && offsetof(ST_TblDef, TblId) == 8 && offsetof(ST_TblDef, AcType) == 56 &&
                  offsetof(ST_TblDef, TextName) == 80 && offsetof(ST_TblDef, XmlFileName) == 336 &&
                  offsetof(ST_TblDef, TblName) == 592 && offsetof(ST_TblDef, TblDataPos) == 640 &&
                  offsetof(ST_TblDef, TblDataLen) == 648 && offsetof(ST_TblDef, TblColPos) == 656 &&
                  offsetof(ST_TblDef, TblColNum) == 664 && offsetof(ST_TblDef, TblPtnPos) == 672 &&
                  offsetof(ST_TblDef, TblPtnNum) == 680,
              "ST_TblDef layout");
static_assert(sizeof(ST_ColumnDef) == 264 && offsetof(ST_ColumnDef, ColumnSize) == 256, "ST_ColumnDef layout");
static_assert(KX_MNG_GROUP_LIST_OFS + KX_GROUP_PLACES * 56 == KX_MNG_DIR_HEADER_OFS, "group list ends at header");
static_assert(KX_MNG_DIR_HEADER_OFS + 24 == KX_MNG_DIR_FACE_A_OFS, "directory face A follows header");
static_assert(KX_MNG_DIR_FACE_A_OFS + KX_DIR_ENTRIES * 80 == KX_MNG_DIR_FACE_B_OFS, "face B follows face A");
static_assert(KX_MNG_DIR_FACE_B_OFS + KX_DIR_ENTRIES * 80 == KX_MNG_LAYOUT_END, "layout end");
static_assert(KX_DATA_DEFS_OFS == KX_DATA_DEF_COUNT_OFS + (long)sizeof(long), "definitions follow their count");
static_assert(KX_RESULT_MAX_BUFFER == KX_RESULT_FIRST_BUFFER * 512 && KX_RESULT_MAX_BUFFER * 2 > 2147483647L,
              "result buffer ceiling");
#endif

#endif  // KX_SHMCOM_H
