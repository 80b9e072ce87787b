// Result buffers of the fuzz targets, outside the address sanitizer's heap.
//
// Every query allocates a first result buffer of KX_RESULT_FIRST_BUFFER bytes and frees it at the
// fetch. Under the sanitizer a block that large is a fresh mapping each time, and poisoning and
// releasing its shadow cost more than the query itself. The fuzz targets are linked with
// --wrap=malloc,--wrap=realloc,--wrap=free, so that requests of exactly that size are served from a
// set of mappings kept for the whole run; every other request goes to the sanitizer unchanged. The
// pool is safe to use from several threads.
//
// The checks the sanitizer made on these buffers are kept: a buffer ends where an inaccessible page
// begins, so a write past its end faults; a buffer handed back is inaccessible until it is handed
// out again, so a use after free is reported too. Changing page protection costs a system call and
// a flush of every thread's address translations, so a buffer's first 64 KiB (its head, where
// almost every text lies) are guarded by the sanitizer's own poisoning instead, and only the rest is
// made inaccessible by page protection once a text has reached it; while texts stay in the head the
// rest stays as it is and no call is made. A buffer that is never handed back stays taken; once all
// are taken, requests fall through to the sanitizer's heap, whose leak check then reports the next
// lost buffer.
#include <stddef.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define KXF_POISON_HEAD 1
#endif
#endif

#include "KX_SHMCOM.h"

extern "C" {
void* __real_malloc(size_t n);
void* __real_realloc(void* p, size_t n);
void __real_free(void* p);
}

namespace {

const size_t c_BufferSize = (size_t)KX_RESULT_FIRST_BUFFER;
// The result-slot target holds up to 32 slots at once (one input's ops), the other targets one;
// the rest absorb buffers a fault leaves taken.
const int c_Buffers = 40;

#ifdef KXF_POISON_HEAD
const size_t c_HeadSize = 64u << 10;  // whole pages
#else
const size_t c_HeadSize = 0;  // without the sanitizer all of a buffer is guarded by protection
#endif

struct Buffer {
    char* start = nullptr;  // c_BufferSize bytes, followed by an inaccessible page
    std::atomic<bool> taken{false};
    bool tailOpen = false;  // the part after the head is accessible (changed only by its taker)
};
Buffer s_buffers[c_Buffers];
// Set once all buffers are mapped; never set when a mapping failed (every request then goes to
// the sanitizer). The start addresses do not change afterwards, so lookups take no lock.
std::atomic<bool> s_mapped{false};

size_t PageSize() { return (size_t)sysconf(_SC_PAGESIZE); }
size_t RoundedSize() { return (c_BufferSize + PageSize() - 1) / PageSize() * PageSize(); }

char* PageStart(const Buffer& b);

// Poisoned while the buffer is free, so that a use after free in the head is reported.
void SetHeadPoisoned(const Buffer& b, bool poisoned) {
#ifdef KXF_POISON_HEAD
    if (poisoned)
        ASAN_POISON_MEMORY_REGION(b.start, c_HeadSize);
    else
        ASAN_UNPOISON_MEMORY_REGION(b.start, c_HeadSize);
#else
    (void)b;
    (void)poisoned;
#endif
}

// Maps each buffer with a guard page on both sides, all inaccessible until handed out (the head by
// poisoning, the rest by protection).
bool MapBuffersOnce() {
    const size_t page = PageSize(), body = RoundedSize();
    for (Buffer& b : s_buffers) {
        void* area = mmap(nullptr, body + 2 * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (area == MAP_FAILED) return false;
        b.start = (char*)area + page + (body - c_BufferSize);
        if (c_HeadSize > 0 && mprotect(PageStart(b), c_HeadSize, PROT_READ | PROT_WRITE) != 0) return false;
        SetHeadPoisoned(b, true);
    }
    s_mapped.store(true, std::memory_order_release);
    return true;
}

bool MapBuffers() {
    static const bool s_ok = MapBuffersOnce();
    return s_ok;
}

char* PageStart(const Buffer& b) { return b.start - (RoundedSize() - c_BufferSize); }

Buffer* Owner(const void* p) {
    if (p == nullptr || !s_mapped.load(std::memory_order_acquire)) return nullptr;
    for (Buffer& b : s_buffers)
        if (p == b.start) return &b;
    return nullptr;
}

// The part of a buffer after its head: whole pages up to the guard page.
char* TailStart(const Buffer& b) { return PageStart(b) + c_HeadSize; }
size_t TailSize() { return RoundedSize() - c_HeadSize; }

void* Take() {
    if (!MapBuffers()) return nullptr;
    for (Buffer& b : s_buffers) {
        bool expected = false;
        if (!b.taken.compare_exchange_strong(expected, true)) continue;
        if (!b.tailOpen) {
            if (mprotect(TailStart(b), TailSize(), PROT_READ | PROT_WRITE) != 0) {
                b.taken.store(false);
                return nullptr;
            }
            b.tailOpen = true;
        }
        SetHeadPoisoned(b, false);
        return b.start;
    }
    return nullptr;
}

// whole: the buffer may have been written anywhere (it is being grown). Otherwise the rest is closed
// only when the text (up to its first NUL) does not end in the head; a buffer handed back with a
// shorter text keeps the rest accessible, so a use after free past its head is not reported.
void Release(Buffer& b, bool whole) {
    const bool closeTail = whole || strnlen(b.start, c_HeadSize) == c_HeadSize;
    SetHeadPoisoned(b, true);
    if (closeTail) {
        mprotect(TailStart(b), TailSize(), PROT_NONE);
        b.tailOpen = false;
    }
    b.taken.store(false);
}

}  // namespace

extern "C" {

void* __wrap_malloc(size_t n) {
    if (n == c_BufferSize) {
        if (void* p = Take()) return p;
    }
    return __real_malloc(n);
}

void* __wrap_realloc(void* p, size_t n) {
    Buffer* b = Owner(p);
    if (b == nullptr) return __real_realloc(p, n);
    // A pool buffer moves to the sanitizer's heap, where the grown text is checked as before.
    void* q = __real_malloc(n);
    if (q == nullptr) return nullptr;  // the old buffer stays valid, as realloc promises
    memcpy(q, p, n < c_BufferSize ? n : c_BufferSize);
    Release(*b, true);
    return q;
}

void __wrap_free(void* p) {
    if (Buffer* b = Owner(p)) {
        Release(*b, false);
        return;
    }
    __real_free(p);
}

}  // extern "C"
