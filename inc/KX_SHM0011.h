// KX_SHM0011: search fixed-width tables that a loader publishes in System V shared memory.
//
// Thread safety: both entry points may be called from any number of host threads at once. A thread
// fetches its own result: KX_SHM0011_getData serves the slot of the calling thread's kernel id.
//
// Call protocol
//   1. rc = KX_SHM0011_logic(prmNum, Prm) runs one query. Prm is an array of 256-byte rows, each a
//      NUL-terminated text (a row without a terminator is read as its 256 bytes); prmNum is the
//      number of the last row in use (at least 2). Row 0: not read. Row 1: table id. Row 2:
//      access-pattern name, or "AllDataOutput" (every record of the current face) /
//      "AllDataOutput-back" (of the other face).
//      Rows 2j+3 / 2j+4: name and value of parameter pair j, for 2j+4 <= prmNum.
//   2. Every call whose result is >= 0 or one of -1..-7 holds a result slot for its thread; -10..-15
//      hold none.
//   3. KX_SHM0011_getData(buf) on the same thread copies the slot's text with its terminator into
//      buf (which must take KX_SHM0011_FetchBound(rc) bytes, rc + 1 only when rc > 0, and whose
//      first byte must not be NUL, else nothing is copied) and frees the slot. Without a slot it
//      changes nothing, buf included. After 0 the text is the header line alone; after a negative
//      code it is what the query had written by then. KX_SHM0011_getDataN(buf, size) is the
//      bounded form: it tells the text's length first.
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
#include "KX_SHMCOM.h"

// ---- Version of this header and the library built with it. The soname carries the major
// version (libKX_SHM0011.so.MAJOR) and the file it links to all three
// (libKX_SHM0011.so.MAJOR.MINOR.PATCH); the build refuses a header whose numbers differ from the
// project's. ----
#define KX_SHM0011_VERSION_MAJOR 1
#define KX_SHM0011_VERSION_MINOR 1
#define KX_SHM0011_VERSION_PATCH 0

// ---- Result codes of KX_SHM0011_logic besides a positive length; their meanings are in
// KX_SHM0011_ResultMeaning, the one wording the tool and the documentation use. ----
#define KX_RC_NO_MATCH 0
#define KX_RC_BAD_TABLE (-1)
#define KX_RC_BAD_PATTERN (-2)
#define KX_RC_NOT_NUMBER (-3)
#define KX_RC_BAD_PARAM (-4)
#define KX_RC_BAD_CONNECTIVE (-5)
#define KX_RC_NO_MEMORY (-6)
#define KX_RC_BAD_STORED (-7)
#define KX_RC_ATTACH (-10)
#define KX_RC_INIT_FAILED (-11)
#define KX_RC_NO_TABLE (-12)
#define KX_RC_NO_GROUP (-13)
#define KX_RC_BAD_FLAG (-14)
#define KX_RC_ALLOC (-15)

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

// The most bytes KX_SHM0011_getData can write (terminator included) after a call that returned rc,
// or 0 when rc holds no slot and a fetch writes nothing. From the result buffer rules: a header
// line and a row line each fit half the first result buffer (3,072,000 bytes), a text is never
// longer than half its buffer when a row line is appended, and the largest buffer holds
// 1,572,864,000 bytes.
//   rc > 0          rc + 1: the text and its terminator
//   0               the header line, at most 1,536,000 bytes, and the terminator: 1,536,001
//   -1 .. -4        an empty text: 1 (the terminator)
//   -5, -6, -7      what was written before the failure, header and rows: at most half the largest
//                   buffer plus one row line and the terminator: 787,968,000 (after -7 found
//                   before the header was written: 1)
//   -10 .. -15      0: no slot is held and nothing is written
static inline long KX_SHM0011_FetchBound(int rc) {
    const long lHalfFirst = KX_RESULT_FIRST_BUFFER / 2;
    const long lHalfLargest = KX_RESULT_MAX_BUFFER / 2;
    if (rc > 0) return (long)rc + 1;
    if (rc == 0) return lHalfFirst + 1;
    if (rc >= -4) return 1;
    if (rc >= -7) return lHalfLargest + lHalfFirst;
    return 0;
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

// Objects of the management segment and of face A / face B of the KX_GROUP_MAX group positions.
class CLSSharedMemory;
KX_EXPORT extern CLSSharedMemory shmAcPtMng;
KX_EXPORT extern CLSSharedMemory shmAcPtPtr_A[KX_GROUP_MAX];
KX_EXPORT extern CLSSharedMemory shmAcPtPtr_B[KX_GROUP_MAX];

// 1 when every byte of str is a decimal digit (a leading "+" or "-" allowed when str has at least
// two bytes); 0 otherwise. The empty text gives 1.
KX_EXPORT int isNumber(const char* str);

#endif  // KX_SHM0011_H
