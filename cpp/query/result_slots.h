// Per-thread result slots: the slot table, claim, replacement record and fetch.
//
// Lock 0 guards the slot table (its address, its size and every slot's tid and arrOut). It is held
// for a whole claim, for the recording of a replaced buffer and for a whole fetch, copy included;
// it is not held while a query writes its text, since only the claiming query writes its buffer and
// only the same thread fetches it. Growth may move the table, so a query refers to its slot by index.
#ifndef KX_RESULT_SLOTS_H
#define KX_RESULT_SLOTS_H

#include "KX_SHMCOM.h"
#include "query/query_call.h"

namespace kxq {

// Creates the first slot table (100 free slots); false when it cannot be allocated.
bool CreateSlotTable();

// Stores pNewBuffer as the buffer of slot iSlot, under lock 0.
void RecordReplacedBuffer(int iSlot, char* pNewBuffer);

// Number of slots and number held (for tests and tools).
int SlotTableSize();
int SlotsHeld();

}  // namespace kxq

#endif  // KX_RESULT_SLOTS_H
