// One-time initialisation of the module and the per-query refresh of the trace level.
//
// The first call that finds the state 0 (or 3, after a failed attach) takes it over with a
// compare-and-set to 1 and initialises; calls that find 1 poll every millisecond and take no lock.
// The first initialisation allocates the attach tables and the slot table and sets up the lock
// table; a repeated attach (from 3) only attaches the management segment again.
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "KX_MsgOut.h"
#include "KX_SHM0011.h"
#include "compatible_function.h"
#include "query/call_log.h"
#include "query/module_state.h"
#include "query/query_call.h"
#include "query/result_slots.h"
#include "query/scoped_lock.h"
#include "query/segment_trust.h"
#include "sharedmemory_cls.h"

// The segment objects: the management segment, then face A and face B of each group position,
// constructed in this order at load and destroyed (detaching) in reverse at unload.
CLSSharedMemory shmAcPtMng;
CLSSharedMemory shmAcPtPtr_A[KX_GROUP_MAX];
CLSSharedMemory shmAcPtPtr_B[KX_GROUP_MAX];

namespace kxq {

int initFlg = INIT_NONE;
SegmentView c_ShmMng;
const ST_ShmDef* s_ShmDefBase = nullptr;
FaceAttach* c_SHMBaseArray_A = nullptr;
FaceAttach* c_SHMBaseArray_B = nullptr;

size_t AttachedSegmentSize(int iShmId) {
    struct shmid_ds ds;
    if (shmctl(iShmId, IPC_STAT, &ds) != 0) return 0;
    return ds.shm_segsz;
}

namespace {

// Attach tables and slot table; on failure nothing stays allocated and the state returns to 0.
bool AllocateTables(QueryCall& q) {
    c_SHMBaseArray_A = (FaceAttach*)calloc(KX_GROUP_MAX, sizeof(FaceAttach));
    c_SHMBaseArray_B = (FaceAttach*)calloc(KX_GROUP_MAX, sizeof(FaceAttach));
    if (c_SHMBaseArray_A && c_SHMBaseArray_B && CreateSlotTable()) return true;
    free(c_SHMBaseArray_A);
    free(c_SHMBaseArray_B);
    c_SHMBaseArray_A = c_SHMBaseArray_B = nullptr;
    CallLog(q.id, 0, "KX_SHM0011 共有メモリ初期化エラー (管理テーブル確保失敗) ****");
    return false;
}

// Attaches the management segment; a segment smaller than the layout counts as not attachable.
int AttachManagement(QueryCall& q) {
    key_t key = (key_t)getEnvLong("KX_SHM1001_MEMORYID", KX_DEFAULT_MNG_KEY);
    unsigned char* p = (unsigned char*)shmAcPtMng.OpenSheredMemory(key);
    if (p && !AcceptAttachedSegment(q.id, shmAcPtMng, key)) p = nullptr;
    const SegmentView mng = {p, p ? AttachedSegmentSize(shmAcPtMng.getSharedMemory()) : 0};
    if (p && !mng.Contains(0, KX_MNG_LAYOUT_END)) {
        shmAcPtMng.CloseSheredMemory();
        p = nullptr;
    }
    if (!p) {
        CallLog(q.id, 0, "KX_SHM0011 共有メモリ取得エラー **** ID = ( %d )", (int)key);
        __atomic_store_n(&initFlg, INIT_FAILED, __ATOMIC_RELEASE);
        return KX_RC_ATTACH;
    }
    c_ShmMng = mng;
    s_ShmDefBase = ManagementArea<ST_ShmDef>(KX_MNG_GROUP_LIST_OFS, KX_GROUP_PLACES);
    CallLog(q.id, 1, "KX_SHM0011 共有メモリ初期化終了 ****  END  ****");
    __atomic_store_n(&initFlg, INIT_READY, __ATOMIC_RELEASE);
    return 0;
}

int FirstInitialisation(QueryCall& q) {
    CallLog(q.id, 1, "KX_SHM0011 共有メモリ初期化開始 **** START ****");
    if (!AllocateTables(q)) {
        __atomic_store_n(&initFlg, INIT_NONE, __ATOMIC_RELEASE);
        return KX_RC_ALLOC;
    }
    int rc = initLock(LOCK_COUNT);
    if (rc != 0) CallLog(q.id, 0, "KX_SHM0011 排他制御初期化エラー rc=%d", rc);
    return AttachManagement(q);
}

}  // namespace

int EnsureInitialised(QueryCall& q) {
    for (;;) {
        int iState = __atomic_load_n(&initFlg, __ATOMIC_ACQUIRE);
        if (iState == INIT_READY) return 0;
        if (iState == INIT_NONE || iState == INIT_FAILED) {
            if (__atomic_compare_exchange_n(&initFlg, &iState, INIT_RUNNING, false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE))
                return iState == INIT_NONE ? FirstInitialisation(q) : AttachManagement(q);
            continue;  // lost the take-over: act on the state found now
        }
        do {
            usleep(1000);
            iState = __atomic_load_n(&initFlg, __ATOMIC_ACQUIRE);
        } while (iState == INIT_RUNNING);
        return iState == INIT_READY ? 0 : KX_RC_INIT_FAILED;
    }
}

// One load of the loader's word; the writer's level is replaced only when it differs (so the line
// holding it stays shared by every thread). Without a lock two queries may store in the opposite
// order of their reads; each store is therefore followed by a fresh read, and a level that changed
// meanwhile is stored again, so the writer never keeps a level older than the segment's.
void RefreshTraceLevel(QueryCall& q) {
    ScopedLock step(q.id, LOCK_TRACE, false);
    const long* pLevel = ManagementArea<long>(KX_MNG_TRACE_LEVEL_OFS);
    long lLevel = __atomic_load_n(pLevel, __ATOMIC_SEQ_CST);
    while (__atomic_load_n(&g_lTraceLevel, __ATOMIC_SEQ_CST) != lLevel) {
        KX_MsgOut_SetTraceLevel(lLevel);
        long lNow = __atomic_load_n(pLevel, __ATOMIC_SEQ_CST);
        if (lNow == lLevel) break;
        lLevel = lNow;
    }
    q.lTraceLevel = lLevel;
}

}  // namespace kxq
