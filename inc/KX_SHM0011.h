// KX_SHM0011: search fixed-width tables that a loader publishes in System V shared memory.
//
// Thread safety: both entry points may be called from any number of host threads at once. A thread
// fetches its own result: KX_SHM0011_getData serves the slot of the calling thread's kernel id.
//
// Call protocol
//   1. rc = KX_SHM0011_logic(prmNum, Prm) runs one query. Prm is an array of 256-byte rows, each a
//      NUL-terminated text (a row without a terminator is read as its 256 bytes); prmNum is the
//      number of the last row in use (at least 2). Row 1: table id. Row 2: access-pattern name, or
//      "AllDataOutput" (every record of the current face) / "AllDataOutput-back" (of the other face).
//      Rows 2j+3 / 2j+4: name and value of parameter pair j, for 2j+4 <= prmNum.
//   2. Every call whose result is >= 0 or one of -1..-7 holds a result slot for its thread; -10..-15
//      hold none.
//   3. KX_SHM0011_getData(buf) on the same thread copies the slot's text with its terminator into
//      buf (which must take rc + 1 bytes, and whose first byte must not be NUL, else nothing is
//      copied) and frees the slot. Without a slot it changes nothing, buf included. After 0 the text
//      is the header line alone; after a negative code it is what the query had written by then.
//      KX_SHM0011_getDataN(buf, size) is the bounded form: it tells the text's length first.
//   4. A thread that queries several times before fetching holds one slot per query; its fetches
//      serve the texts in the order of its queries. Slots a thread still holds when it exits (or is
//      cancelled) are freed with their texts.
//
// Result text: a header line of the column names, then one line per matching record with every
// field exactly as stored (fill bytes 0x1F included); fields separated by tabs, lines ended by a
// line feed. No escaping.
#ifndef KX_SHM0011_H
#define KX_SHM0011_H

#include "KX_DEF.h"

// ---- Result codes of KX_SHM0011_logic (besides a positive length and 0). ----
#define KX_RC_NO_MATCH 0          // no record matched; the text is the header line
#define KX_RC_BAD_TABLE (-1)      // table id not defined in the chosen data segment (or empty TblNo)
#define KX_RC_BAD_PATTERN (-2)    // the table has no access pattern of that name
#define KX_RC_NOT_NUMBER (-3)     // a value bound to a numeric term is not a number
#define KX_RC_BAD_PARAM (-4)      // a pattern parameter is missing, has no open placeholder, or is empty
#define KX_RC_BAD_CONNECTIVE (-5) // a connective is neither "and" nor "or" where the row test needs it
#define KX_RC_NO_MEMORY (-6)      // the result buffer could not be enlarged (or passed its ceiling)
#define KX_RC_BAD_STORED (-7)     // the table's stored data is malformed or outside its segment
#define KX_RC_ATTACH (-10)        // a segment could not be attached (management or a group face)
#define KX_RC_INIT_FAILED (-11)   // another thread's initialisation, which this call waited for, failed
#define KX_RC_NO_TABLE (-12)      // the table id is not in the current directory face
#define KX_RC_NO_GROUP (-13)      // the directory's memory group is not in the group list
#define KX_RC_BAD_FLAG (-14)      // the group's face flag is neither 1 nor 2
#define KX_RC_ALLOC (-15)         // a working table or the first result buffer could not be allocated

// One line of meaning per result code; the query tool and the README take their wording from here.
static inline const char* KX_SHM0011_ResultMeaning(int rc) {
    if (rc > 0) return "rows matched; the result is the length of the result text";
    switch (rc) {
    case KX_RC_NO_MATCH: return "no row matched; the text is the header line alone";
    case KX_RC_BAD_TABLE: return "table id not defined in the data segment";
    case KX_RC_BAD_PATTERN: return "no access pattern of that name";
    case KX_RC_NOT_NUMBER: return "a numeric parameter is not a number";
    case KX_RC_BAD_PARAM: return "a pattern parameter is missing, unplaceable or empty";
    case KX_RC_BAD_CONNECTIVE: return "a connective is neither \"and\" nor \"or\"";
    case KX_RC_NO_MEMORY: return "the result buffer could not be enlarged";
    case KX_RC_BAD_STORED: return "the table's stored data is malformed";
    case KX_RC_ATTACH: return "a shared-memory segment could not be attached";
    case KX_RC_INIT_FAILED: return "the module initialisation this call waited for failed";
    case KX_RC_NO_TABLE: return "table id not in the table directory";
    case KX_RC_NO_GROUP: return "memory group not in the group list";
    case KX_RC_BAD_FLAG: return "the memory group's face flag is neither 1 nor 2";
    case KX_RC_ALLOC: return "a working table or the first result buffer could not be allocated";
    default: return "unknown result code";
    }
}

// Runs one query; returns the length of the result text (> 0), 0 when nothing matched, or a code
// above. Never throws and never ends the process.
KX_EXPORT int KX_SHM0011_logic(int prmNum, char (*Prm)[256]);
// Copies the calling thread's result text into arrOut and frees its slot (see the protocol above).
KX_EXPORT void KX_SHM0011_getData(char* arrOut);
// The bounded fetch, for hosts that size their buffer from the text itself. Returns the length
// (without the terminator) of the calling thread's next text, the one KX_SHM0011_getData would
// serve, or -1 when the thread holds no slot.
//   - arrOut not null and lSize > that length: copies the text with its terminator into arrOut
//     (whatever arrOut's first byte is) and frees the slot; the thread's next text comes next.
//   - otherwise (arrOut null or lSize too small): copies nothing, arrOut is untouched and the slot
//     stays held, so a host may ask with (nullptr, 0), allocate the length + 1 and call again.
// Texts are served oldest query first. Writes no log line.
KX_EXPORT long KX_SHM0011_getDataN(char* arrOut, long lSize);

// Objects of the management segment and of face A / face B of the 100 group positions.
class CLSSharedMemory;
KX_EXPORT extern CLSSharedMemory shmAcPtMng;
KX_EXPORT extern CLSSharedMemory shmAcPtPtr_A[100];
KX_EXPORT extern CLSSharedMemory shmAcPtPtr_B[100];

// 1 when every byte of str is a decimal digit (a leading "+" or "-" allowed when str has at least
// two bytes); 0 otherwise. The empty text gives 1.
KX_EXPORT int isNumber(const char* str);

#endif  // KX_SHM0011_H
