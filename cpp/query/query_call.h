// The working data of one query and the steps that run it, in the order KX_SHM0011_logic calls them.
//
// A QueryCall lives on the calling thread's stack for one call of KX_SHM0011_logic and is never
// shared: every step reads and writes only its own call's copy. Each step returns 0 to go on or the
// query's result code, which the entry point returns at once.
#ifndef KX_QUERY_CALL_H
#define KX_QUERY_CALL_H

#include <sys/time.h>
#include <sys/types.h>

#include "KX_SHMCOM.h"
#include "core/segment_view.h"

namespace kxq {

// Identity of one call: its thread, the time it began and its dated log path. Both entry points
// make one. The path is built from that time when the call's first message passes the trace level
// (most calls write none), so it names the day on which the call began.
struct CallIdentity {
    pid_t tid;                                 // kernel thread id
    struct timeval tvBegin;                    // when the call began
    mutable bool bLogPathBuilt;                // szLogPath holds the path
    mutable char szLogPath[KX_LOG_PATH_SIZE];  // dated log path of this call, once built
};

struct QueryCall {
    CallIdentity id;
    int prmNum;          // number of the last row in use
    char (*Prm)[256];    // the host's parameter block
    size_t lTblIdLen;    // length of row 1 (the table id), at most 256
    size_t lPatternLen;  // length of row 2 (the pattern name), at most 256
    long lTraceLevel;    // this query's own trace level (read from the management segment)
    bool bBackFace;      // row 2 is "AllDataOutput-back"
    bool bAllRows;       // row 2 is one of the two all-rows names

    // Resolution (group_resolution): the chosen data segment.
    SegmentView data;

    // Result slot (result_slots) and result text (result_text).
    int iSlot;         // index of the claimed slot; -1 while none
    char* pBufStart;   // current result buffer
    char* pWrite;      // write position: always on the terminator of the text so far
    long lBufSize;     // size of the current buffer (TblBufSize)
    long lRowCount;    // row lines written
    long lRecLen;      // record length of the table
    bool bZeroInText;  // a field appended so far holds a zero byte (the text ends there)

    // Definition and pattern (pattern_binding).
    ST_TblDef tblDef;                                  // private copy of the table definition
    const unsigned char* pColumns;                     // column list inside the data segment (checked;
                                                       // set before any row is appended)
    char AcPt[KX_PTN_FIELD_SLOTS][KX_PTN_FIELD_SIZE];  // the selected pattern row's fields

    // Condition terms; the list ends at the first empty Left.
    char Left[KX_TERM_SLOTS][KX_TERM_TEXT_SIZE];
    int Left_Nid[KX_TERM_SLOTS];
    char Hikaku[KX_TERM_SLOTS][KX_TERM_OP_SIZE];
    char Right[KX_TERM_SLOTS][KX_TERM_TEXT_SIZE];
    long double Right_Num[KX_TERM_SLOTS];
    char Ketugo[KX_TERM_SLOTS][KX_TERM_OP_SIZE];
    int iTermNum;  // number of terms in the list

    // Resolved columns (row_predicate).
    int Leftpos[KX_TERM_SLOTS];
    int Leftlen[KX_TERM_SLOTS];
};

// Sets up the call: identity, block, the all-rows flags, no slot. Does not touch the module state.
void BeginQueryCall(QueryCall& q, int prmNum, char (*Prm)[256]);

// ---- Steps of KX_SHM0011_logic; each returns 0 to go on, or the result code. ----
int EnsureInitialised(QueryCall& q);   // module_init: -10, -11, -15
void RefreshTraceLevel(QueryCall& q);  // module_init: under lock 1
int ResolveGroup(QueryCall& q);        // group_resolution: -12, -13, -10, -14
int ClaimResultSlot(QueryCall& q);     // result_slots: -15 when no slot or buffer can be had
int BindPattern(QueryCall& q);         // pattern_binding: -1 .. -4, -7
int ResolveColumns(QueryCall& q);      // row_predicate: -7
int WriteHeader(QueryCall& q);         // result_text: -7 when the table cannot be written
int RunSearch(QueryCall& q);           // full_scan / index_search: -5, -6, -7
int Report(QueryCall& q);              // result_text: the length of the text, or 0

// The fetch of KX_SHM0011_getData.
void FetchResult(const CallIdentity& id, char* arrOut);

}  // namespace kxq

#endif  // KX_QUERY_CALL_H
