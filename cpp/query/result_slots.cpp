// The slot table: claim a slot and its first buffer, record a replaced buffer, fetch and free.
#include "query/result_slots.h"

#include <stdlib.h>
#include <string.h>

#include "compatible_function.h"
#include "query/call_log.h"
#include "query/module_state.h"
#include "query/scoped_lock.h"

namespace kxq {

ST_ThreadMng* s_Thrd = nullptr;
int ThrdNum = 0;

namespace {

ST_ThreadMng* LoadTable() { return __atomic_load_n(&s_Thrd, __ATOMIC_ACQUIRE); }

// Index of the first free slot, growing the table by 100 when none is; -1 when growth fails.
int TakeFreeSlot() {
    for (int i = 0; i < ThrdNum; i++) {
        if (s_Thrd[i].tid == 0) return i;
    }
    size_t lNew = (size_t)ThrdNum + KX_SLOT_GROWTH;
    ST_ThreadMng* pGrown = (ST_ThreadMng*)realloc(s_Thrd, lNew * sizeof(ST_ThreadMng));
    if (!pGrown) return -1;
    memset(pGrown + ThrdNum, 0, KX_SLOT_GROWTH * sizeof(ST_ThreadMng));
    int i = ThrdNum;
    __atomic_store_n(&s_Thrd, pGrown, __ATOMIC_RELEASE);
    ThrdNum = (int)lNew;
    return i;
}

}  // namespace

bool CreateSlotTable() {
    ST_ThreadMng* p = (ST_ThreadMng*)calloc(KX_SLOT_FIRST, sizeof(ST_ThreadMng));
    if (!p) return false;
    ThrdNum = KX_SLOT_FIRST;
    __atomic_store_n(&s_Thrd, p, __ATOMIC_RELEASE);
    return true;
}

int ClaimResultSlot(QueryCall& q) {
    CallLog(q.id, 4, "KX_SHM0011 テーブルデータ取得 **** START ****");
    // The buffer's only observable content before the query writes is an empty text, so it is
    // allocated without clearing its 3 MB, and outside lock 0.
    char* pBuf = (char*)malloc(KX_RESULT_FIRST_BUFFER);
    if (!pBuf) {
        CallLog(q.id, 0, "KX_SHM0011 結果領域確保エラー size=%ld ****", KX_RESULT_FIRST_BUFFER);
        return -15;
    }
    pBuf[0] = 0;
    int i;
    {
        ScopedLock lock(q.id, LOCK_SLOTS);
        i = TakeFreeSlot();
        if (i >= 0) {
            s_Thrd[i].tid = q.id.tid;
            s_Thrd[i].arrOut = pBuf;
        }
    }
    if (i < 0) {
        free(pBuf);
        CallLog(q.id, 0, "KX_SHM0011 スレッド管理テーブル拡張エラー ThrdNum=%d ****", ThrdNum);
        return -15;
    }
    CallLog(q.id, 4, "KX_SHM0011 ThreadId[%d]=%d arrOut(PTR)=%lx", i, (int)q.id.tid, (unsigned long)pBuf);
    q.iSlot = i;
    q.pBufStart = q.pWrite = pBuf;
    q.lBufSize = KX_RESULT_FIRST_BUFFER;
    return 0;
}

void RecordReplacedBuffer(int iSlot, char* pNewBuffer) {
    startLock(LOCK_SLOTS);
    s_Thrd[iSlot].arrOut = pNewBuffer;
    endLock(LOCK_SLOTS);
}

void FetchResult(const CallIdentity& id, char* arrOut) {
    char* pText = nullptr;
    bool bFound = false;
    {
        ScopedLock lock(id, LOCK_SLOTS);
        ST_ThreadMng* pTable = LoadTable();
        for (int i = 0; pTable && i < ThrdNum; i++) {
            if (pTable[i].tid == id.tid) {
                // Free the slot now and copy after the lock is released: the buffer is ours alone.
                pText = pTable[i].arrOut;
                pTable[i].tid = 0;
                pTable[i].arrOut = nullptr;
                bFound = true;
                break;
            }
        }
    }
    if (!bFound) return;
    // The host signals a buffer it wants filled by a non-NUL first byte; a null buffer gets nothing.
    if (arrOut && arrOut[0] != 0 && pText) memcpy(arrOut, pText, strlen(pText) + 1);
    free(pText);
}

int SlotTableSize() {
    startLock(LOCK_SLOTS);
    int n = LoadTable() ? ThrdNum : 0;
    endLock(LOCK_SLOTS);
    return n;
}

int SlotsHeld() {
    startLock(LOCK_SLOTS);
    int n = 0;
    ST_ThreadMng* p = LoadTable();
    for (int i = 0; p && i < ThrdNum; i++) n += p[i].tid != 0;
    endLock(LOCK_SLOTS);
    return n;
}

}  // namespace kxq
