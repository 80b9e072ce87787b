// The slot table: claim a slot and its first buffer, record a replaced buffer, fetch and free, and
// free what a thread still holds when it exits.
#include "query/result_slots.h"

#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "query/call_log.h"
#include "query/module_state.h"
#include "query/scoped_lock.h"

namespace kxq {

namespace {

const size_t c_CacheLine = 64;
// Room for 1,638,400 slots. Every held slot owns a buffer of at least 3 MB, so no host can hold
// that many; a claim past it fails like a failed growth.
const int c_MaxBlocks = 16384;
const int c_MaxSlots = c_MaxBlocks * KX_SLOT_GROWTH;
const int c_WordBits = 64;

// One slot on a cache line of its own, so that holders on different threads do not contend on
// neighbouring slots. Its fields are the holder's alone: whether it is held lives in the occupancy
// bitmap, which hands a slot from one holder to the next (release on free, acquire on claim).
struct alignas(c_CacheLine) ResultSlot {
    int iIndex;             // the slot's index, set by each claim
    ResultSlot* pNextHeld;  // the holder's next slot in claim order; null at the end of its list
    char* arrOut;           // result buffer (heap): a NUL-terminated text
    long lTextLen;          // length of the text once the query's report or a bounded fetch knows it; -1 before
};
static_assert(KX_SLOT_FIRST == KX_SLOT_GROWTH, "the first block and every later one have the same size");

// Occupancy: bit i % 64 of word i / 64 is set while slot i is held. A claim finds the lowest clear
// bit and sets it by compare-and-swap of its word; the holder clears it with an atomic AND. So a
// claim reads one word per 64 slots instead of one cache line per slot. On a line of its own: every
// claim and free writes word 0 while the block table and the slot count are only read.
alignas(c_CacheLine) uint64_t s_aOccupied[c_MaxSlots / c_WordBits];

// Block addresses; entry b, once set (by compare-and-swap), holds slots 100*b .. 100*b+99 for good.
alignas(c_CacheLine) ResultSlot* s_apBlocks[c_MaxBlocks];
void* s_apBlockAlloc[c_MaxBlocks];  // the allocation behind each block, for tests
// Number of slots in the table, a multiple of 100; raised (release) only after its block is set.
alignas(c_CacheLine) int ThrdNum = 0;
// The calling thread's held slots, oldest claim first; the exit hook is set up by the first claim.
struct HeldList {
    ResultSlot* pHead;
    ResultSlot* pTail;
    bool bHooked;
    uint64_t lWord0Seen;  // bitmap word 0 as this thread's last claim left it, less what it freed since
};
__thread HeldList t_held = {nullptr, nullptr, false, 0};

// The calling thread's list. Its address passes through an empty asm, so that the compiler keeps
// it in a register rather than asking the dynamic linker for it again after every call.
inline HeldList& ThisThreadHeld() {
    HeldList* p = &t_held;
    __asm__("" : "+r"(p));
    return *p;
}

pthread_key_t s_exitKey;
bool s_bExitKeyMade = false;  // set by the first initialisation, before the module is published

ResultSlot& SlotAt(int i) {
    return __atomic_load_n(&s_apBlocks[i / KX_SLOT_GROWTH], __ATOMIC_ACQUIRE)[i % KX_SLOT_GROWTH];
}

// Adds the block that follows iCountSeen slots, unless another claim has done so already; false
// when the table is full or the block cannot be allocated.
bool AddBlock(int iCountSeen) {
    int b = iCountSeen / KX_SLOT_GROWTH;
    if (b >= c_MaxBlocks) return false;
    if (!__atomic_load_n(&s_apBlocks[b], __ATOMIC_ACQUIRE)) {
        void* pAlloc = calloc(1, SlotBlockBytes());
        if (!pAlloc) return false;
        ResultSlot* pBlock = (ResultSlot*)(((uintptr_t)pAlloc + c_CacheLine - 1) & ~(uintptr_t)(c_CacheLine - 1));
        ResultSlot* pNone = nullptr;
        if (__atomic_compare_exchange_n(&s_apBlocks[b], &pNone, pBlock, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
            __atomic_store_n(&s_apBlockAlloc[b], pAlloc, __ATOMIC_RELAXED);
        else
            free(pAlloc);  // a concurrent claim added the same block first
    }
    int iExpected = iCountSeen;
    __atomic_compare_exchange_n(&ThrdNum, &iExpected, iCountSeen + KX_SLOT_GROWTH, false, __ATOMIC_RELEASE,
                                __ATOMIC_RELAXED);
    return true;
}

// Takes the lowest free slot for the calling thread, growing the table by a block when none is
// free; -1 when growth fails. Bits of a word past the end of the table count as held.
int TakeFreeSlot(HeldList& h) {
    int iWord = 0;
    for (;;) {
        const int n = __atomic_load_n(&ThrdNum, __ATOMIC_ACQUIRE);
        for (; iWord * c_WordBits < n; iWord++) {
            const int iInWord = n - iWord * c_WordBits;
            const uint64_t lPastEnd = iInWord >= c_WordBits ? 0 : ~0ull << iInWord;
            // Word 0, where every thread claims, is first tried with the value this thread last
            // left in it: when that is still its value the swap is the only access, and when not,
            // the failed swap has brought the word here for the retry. A guess that shows the
            // word full is not trusted.
            uint64_t w = iWord == 0 && (h.lWord0Seen | lPastEnd) != ~0ull
                             ? h.lWord0Seen
                             : __atomic_load_n(&s_aOccupied[iWord], __ATOMIC_RELAXED);
            while ((w | lPastEnd) != ~0ull) {
                const int iBit = __builtin_ctzll(~(w | lPastEnd));
                // Acquire: the slot's fields as its last holder left them before its release.
                if (__atomic_compare_exchange_n(&s_aOccupied[iWord], &w, w | (1ull << iBit), false, __ATOMIC_ACQUIRE,
                                                __ATOMIC_RELAXED)) {
                    if (iWord == 0) h.lWord0Seen = w | (1ull << iBit);
                    return iWord * c_WordBits + iBit;
                }
                // w now holds the word as another claim or free left it: look again in it.
            }
        }
        if (!AddBlock(n)) return -1;
        iWord = n / c_WordBits;  // the word of the first new slot is the next one to look in
    }
}

void AppendHeld(HeldList& h, ResultSlot& s) {
    s.pNextHeld = nullptr;
    if (h.pTail)
        h.pTail->pNextHeld = &s;
    else
        h.pHead = &s;
    h.pTail = &s;
}

// Unlinks the calling thread's oldest slot, its head.
void PopOldest(HeldList& h, ResultSlot& s) {
    h.pHead = s.pNextHeld;
    if (!h.pHead) h.pTail = nullptr;
}

void FreeSlot(HeldList& h, ResultSlot& s) {
    const int i = s.iIndex;
    const uint64_t lBit = 1ull << (i % c_WordBits);
    if (i < c_WordBits) h.lWord0Seen &= ~lBit;
    free(s.arrOut);
    s.arrOut = nullptr;
    // The old value is not asked for: an AND that returns nothing is one locked instruction, where
    // one that returns the old value would be a load and a compare-and-swap loop.
    __atomic_fetch_and(&s_aOccupied[i / c_WordBits], ~lBit, __ATOMIC_RELEASE);
}

// Thread-exit hook: a thread that has ended can never fetch, so its slots and buffers are freed
// before any later thread (possibly under the same kernel id) could be served them.
void ReleaseHeldOnExit(void*) {
    t_held.bHooked = false;  // a later destructor of this thread that queries sets the hook again
    while (ResultSlot* p = t_held.pHead) {
        PopOldest(t_held, *p);
        FreeSlot(t_held, *p);
    }
}

void HookThreadExit(HeldList& h) {
    if (h.bHooked || !s_bExitKeyMade) return;
    // A non-null value makes the hook run at exit, cancellation included.
    h.bHooked = pthread_setspecific(s_exitKey, &h) == 0;
}

// At unload the hook goes with the code it points to; slots and buffers live until then anyway.
struct ExitKeyOwner {
    ~ExitKeyOwner() {
        if (s_bExitKeyMade) pthread_key_delete(s_exitKey);
    }
} s_exitKeyOwner;

// Copies the oldest text into arrOut when its first byte is not NUL, and frees the slot.
void ServeOldest(char* arrOut) {
    HeldList& h = ThisThreadHeld();
    ResultSlot* p = h.pHead;
    if (!p) return;
    PopOldest(h, *p);
    if (arrOut && arrOut[0] != 0 && p->arrOut)
        memcpy(arrOut, p->arrOut, (size_t)(p->lTextLen >= 0 ? p->lTextLen : (long)strlen(p->arrOut)) + 1);
    FreeSlot(h, *p);
}

}  // namespace

size_t SlotBlockBytes() { return KX_SLOT_GROWTH * sizeof(ResultSlot) + c_CacheLine - 1; }

bool CreateSlotTable() {
    if (!AddBlock(0)) return false;
    // Without the hook a thread's unfetched slots stay held after it exits (and no later thread
    // is served them, since each thread fetches from its own list); the module works on.
    if (!s_bExitKeyMade) s_bExitKeyMade = pthread_key_create(&s_exitKey, ReleaseHeldOnExit) == 0;
    return true;
}

int ClaimResultSlot(QueryCall& q) {
    CallLog(q.id, 4, "KX_SHM0011 テーブルデータ取得 **** START ****");
    // The buffer's only observable content before the query writes is an empty text, so it is
    // allocated without clearing its 3 MB.
    char* pBuf = (char*)malloc(KX_RESULT_FIRST_BUFFER);
    if (!pBuf) {
        CallLog(q.id, 0, "KX_SHM0011 結果領域確保エラー size=%ld ****", KX_RESULT_FIRST_BUFFER);
        return -15;
    }
    pBuf[0] = 0;
    HeldList& h = ThisThreadHeld();
    int i = TakeFreeSlot(h);
    if (i < 0) {
        free(pBuf);
        CallLog(q.id, 0, "KX_SHM0011 スレッド管理テーブル拡張エラー ThrdNum=%d ****",
                __atomic_load_n(&ThrdNum, __ATOMIC_RELAXED));
        return -15;
    }
    ResultSlot& s = SlotAt(i);
    s.iIndex = i;
    s.arrOut = pBuf;
    s.lTextLen = -1;
    // Linked before the next message, whose write may be where a cancellation takes the thread.
    AppendHeld(h, s);
    HookThreadExit(h);
    CallLog(q.id, 4, "KX_SHM0011 ThreadId[%d]=%d arrOut(PTR)=%lx", i, (int)q.id.tid, (unsigned long)pBuf);
    q.iSlot = i;
    q.pBufStart = q.pWrite = pBuf;
    q.lBufSize = KX_RESULT_FIRST_BUFFER;
    return 0;
}

void RecordReplacedBuffer(int iSlot, char* pNewBuffer) {
    if (iSlot < 0) return;  // a text assembled outside a query (tests)
    ResultSlot& s = SlotAt(iSlot);
    s.arrOut = pNewBuffer;
    s.lTextLen = -1;
}

void RecordTextLength(int iSlot, long lLen) {
    if (iSlot >= 0) SlotAt(iSlot).lTextLen = lLen;
}

void FetchResult(const CallIdentity& id, char* arrOut) {
    if (__atomic_load_n(&initFlg, __ATOMIC_ACQUIRE) != INIT_READY) {
        // Nothing can be held before the module is set up. Lock 0 is taken here only so that such
        // a fetch writes the lock error lines it always has while the lock table is not set up.
        ScopedLock lock(id, LOCK_SLOTS);
        ServeOldest(arrOut);
        return;
    }
    ServeOldest(arrOut);
}

long FetchResultBounded(char* arrOut, long lSize) {
    HeldList& h = ThisThreadHeld();
    ResultSlot* p = h.pHead;
    if (!p) return -1;
    ResultSlot& s = *p;
    if (s.lTextLen < 0) s.lTextLen = s.arrOut ? (long)strlen(s.arrOut) : 0;
    long lLen = s.lTextLen;
    if (arrOut && lSize > lLen) {
        if (s.arrOut)
            memcpy(arrOut, s.arrOut, (size_t)lLen + 1);
        else
            arrOut[0] = 0;
        PopOldest(h, s);
        FreeSlot(h, s);
    }
    return lLen;
}

int SlotTableSize() { return __atomic_load_n(&ThrdNum, __ATOMIC_ACQUIRE); }

int SlotsHeld() {
    int n = SlotTableSize(), iHeld = 0;
    for (int w = 0; w * c_WordBits < n; w++)
        iHeld += __builtin_popcountll(__atomic_load_n(&s_aOccupied[w], __ATOMIC_RELAXED));
    return iHeld;
}

int NextHeldSlot() { return t_held.pHead ? t_held.pHead->iIndex : -1; }

const char* NextHeldBuffer() { return t_held.pHead ? t_held.pHead->arrOut : nullptr; }

int SlotBlockCount() { return SlotTableSize() / KX_SLOT_GROWTH; }

void* SlotBlockAllocation(int i) {
    return i >= 0 && i < c_MaxBlocks ? __atomic_load_n(&s_apBlockAlloc[i], __ATOMIC_RELAXED) : nullptr;
}

}  // namespace kxq
