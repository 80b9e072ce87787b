// Per-thread result slots: the slot table, claim, replacement record and fetch.
//
// The table is a list of blocks of KX_SLOT_GROWTH slots that never move; a small table of block
// addresses finds them, and growth adds one block. No lock guards it:
//   - an occupancy bitmap (one 64-bit word per 64 slots) says which slots are held; a claim takes
//     the lowest clear bit by one compare-and-swap of its word, so the lowest free index rule
//     holds and an index stays valid, and the holder frees its slot by clearing the bit;
//   - a held slot's buffer, text length and link are touched only by the thread that holds it;
//   - each thread keeps its held slots in a private list in claim order, so its fetches serve its
//     texts in the order of its queries, and only that thread ever frees them (by a fetch, or by
//     the exit hook that its first claim sets up, when it exits or is cancelled).
// Lock 0 of the lock table is taken only where a fetch comes before the module is set up, so
// that such a fetch writes the same lock error lines as it always has.
#ifndef KX_RESULT_SLOTS_H
#define KX_RESULT_SLOTS_H

#include <stddef.h>

#include "KX_SHMCOM.h"
#include "query/query_call.h"

namespace kxq {

// Creates the first block of the slot table (100 free slots); false when it cannot be allocated.
// Called once by the first initialisation (again only when that initialisation failed).
bool CreateSlotTable();

// Stores pNewBuffer as the buffer of slot iSlot, which the calling thread holds.
void RecordReplacedBuffer(int iSlot, char* pNewBuffer);

// Records the length of the text in slot iSlot, which the calling thread holds, once the query
// knows it, so that neither fetch has to measure it.
void RecordTextLength(int iSlot, long lLen);

// The bounded fetch: the length of the calling thread's next text, or -1 when it holds none; the
// text is copied with its terminator and the slot freed when arrOut is not null and lSize exceeds
// that length.
long FetchResultBounded(char* arrOut, long lSize);

// ---- For tests and tools ----
int SlotTableSize();               // number of slots
int SlotsHeld();                   // number of slots held by any thread
int NextHeldSlot();                // index of the calling thread's next slot; -1 when none
const char* NextHeldBuffer();      // buffer of that slot; null when none
size_t SlotBlockBytes();           // bytes asked for one block of slots
int SlotBlockCount();              // blocks allocated
void* SlotBlockAllocation(int i);  // the allocation behind block i (blocks are never freed)

}  // namespace kxq

#endif  // KX_RESULT_SLOTS_H
