// Process-wide state of the query module, shared by its steps and guarded as noted per item.
//
// The initialisation state initFlg moves 0 -> 1 -> 2 (ready) or 3 (failed), by compare-and-set so
// that one call initialises at a time; the store of 2 (release) publishes everything set up before
// it, and a reader's acquire load of 2 sees all of it. State 2 is final.
//
// The attach tables hold, per group position, the attach address and size of face A and face B.
// Lock 2 guards a group's attach while either face is missing; an address is published with a
// release store after its size and never reset, so a group with both faces attached is read with
// acquire loads and no lock. The slot table is result_slots' own and takes no lock.
#ifndef KX_MODULE_STATE_H
#define KX_MODULE_STATE_H

#include <stddef.h>

#include "KX_SHMCOM.h"

namespace kxq {

enum { INIT_NONE = 0, INIT_RUNNING = 1, INIT_READY = 2, INIT_FAILED = 3 };
extern int initFlg;

// Lock numbers of the module's lock table.
enum { LOCK_SLOTS = 0, LOCK_TRACE = 1, LOCK_ATTACH = 2, LOCK_COUNT = 3 };

extern unsigned char* c_ShmMngPtr;  // management segment
extern size_t c_ShmMngSize;         // its size as the kernel reports it
extern ST_ShmDef* s_ShmDefBase;     // group list, 8 bytes into the management segment

struct FaceAttach {
    unsigned char* pBase;  // attach address; null until attached
    size_t lSize;          // segment size
};
extern FaceAttach* c_SHMBaseArray_A;  // KX_GROUP_MAX entries, heap
extern FaceAttach* c_SHMBaseArray_B;

// Size of the attached segment behind a shmid; 0 when the kernel does not say.
size_t AttachedSegmentSize(int iShmId);

}  // namespace kxq

#endif  // KX_MODULE_STATE_H
