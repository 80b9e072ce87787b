// Process-wide state of the query module: every item any call shares, where it lives and what guards it.
//
// Prefixes: c_ a constant or an address set once by the initialisation, s_ module or file state,
// g_ the log writer's, t_ thread-local, m_ member; b bool, l long, i int, p pointer, sz/c text.
//
// Declared here, defined in module_init.cpp:
//   initFlg               0 -> 1 -> 2 (ready) or 3 (failed), by compare-and-set so that one call
//                         initialises at a time; the store of 2 (release) publishes everything set up
//                         before it, and a reader's acquire load of 2 sees all of it. State 2 is final.
//   shmAcPtMng, shmAcPtPtr_A/_B (KX_SHM0011.h)  the segment objects: the management segment (attached
//                         by the initialisation), face A and face B of each group position (attached
//                         under lock 2); constructed at load, destroyed (detaching) at unload.
//   c_ShmMng, s_ShmDefBase  the management segment's view and its group list, set by the
//                         initialisation before state 2 and read without a lock after it.
//   c_SHMBaseArray_A/_B   per group position the attach address and size of face A and face B. Lock
//                         2 guards a group's attach while either face is missing; an address is
//                         published with a release store after its size and never reset, so a group
//                         with both faces attached is read with acquire loads and no lock.
// Elsewhere:
//   mutex, mutexCount (compatible_function.h)  the lock table, set up once by the first initialisation
//                         with LOCK_COUNT locks: lock 2 guards an attach, lock 0 a fetch before the
//                         module is ready; lock 1 is not taken, only its error lines are kept.
//   result_slots.cpp      the slot table (s_aOccupied, s_apBlocks, s_apBlockAlloc, ThrdNum, s_exitKey,
//                         s_bExitKeyMade): no lock, see result_slots.h.
//   KX_MsgOut.cpp         g_lTraceLevel, g_iTraceCount, g_iProcessId: changed only by atomic operations.
//   thread-locals         t_held (result_slots.cpp: the thread's held slots), t_tid (call_log.cpp: its
//                         kernel id, cleared in a forked child), t_second (compatible_function.cpp:
//                         the broken-down time of its last second).
#ifndef KX_MODULE_STATE_H
#define KX_MODULE_STATE_H

#include <stddef.h>

#include "KX_SHM0011.h"
#include "KX_SHMCOM.h"
#include "core/segment_view.h"

namespace kxq {

enum { INIT_NONE = 0, INIT_RUNNING = 1, INIT_READY = 2, INIT_FAILED = 3 };
extern int initFlg;

// Lock numbers of the module's lock table.
enum { LOCK_SLOTS = 0, LOCK_TRACE = 1, LOCK_ATTACH = 2, LOCK_COUNT = 3 };

// The management segment as attached: never smaller than KX_MNG_LAYOUT_END bytes, so every fixed
// area of its layout lies inside.
extern SegmentView c_ShmMng;
extern const ST_ShmDef* s_ShmDefBase;  // group list: KX_GROUP_PLACES records at KX_MNG_GROUP_LIST_OFS

// The fixed area at lOfs of the management segment, lCount values of T (inside: see c_ShmMng).
template <class T>
inline const T* ManagementArea(long lOfs, long lCount = 1) {
    return (const T*)c_ShmMng.At(lOfs, lCount * (long)sizeof(T));
}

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
