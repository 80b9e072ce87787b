// An allocation fault injector for one test executable: it replaces malloc, calloc, realloc and
// free, and, while armed on the calling thread, counts that thread's allocation calls, fails the
// chosen one (returns null, as an exhausted heap does) and keeps the blocks allocated meanwhile,
// so a test can see what a failing call left behind.
//
// Include it in exactly one source file of an executable: it defines the allocation functions,
// which then serve the whole process (the library is linked in statically). The real functions
// are found with dlsym(RTLD_NEXT), so the sanitizers' allocators stay underneath; until they are
// known, a static arena serves.
//
// Thread safety: arming is per thread; other threads' allocations are never counted or failed.
// The record of live blocks is shared and guarded by a spin lock, since any thread may free them.
#ifndef KX_TEST_ALLOC_INJECTOR_H
#define KX_TEST_ALLOC_INJECTOR_H

#include <dlfcn.h>
#include <stddef.h>
#include <string.h>

#include <atomic>

// What runs before the sanitizer's runtime is initialised must not be instrumented by it.
#define KX_FAULT_UNINSTRUMENTED __attribute__((no_sanitize("address,undefined,thread")))

namespace fault {

// One allocation call made while armed.
struct Site {
    char kind;    // 'm' malloc, 'c' calloc, 'r' realloc
    size_t size;  // bytes asked for (calloc: count * size)
};

const int c_MaxSites = 256;
const int c_MaxLive = 4096;

struct ThreadState {
    bool armed;
    int calls;      // allocation calls counted since Arm
    int failAt;     // the call (from 1) to fail; 0 fails none
    bool injected;  // the chosen call was failed
    Site sites[c_MaxSites];
};
static __thread ThreadState t_state;

// Blocks allocated while armed (by any armed thread) and not yet freed.
static void* s_live[c_MaxLive];
static int s_liveCount = 0;
static std::atomic_flag s_liveLock = ATOMIC_FLAG_INIT;

KX_FAULT_UNINSTRUMENTED inline void Lock() {
    while (s_liveLock.test_and_set(std::memory_order_acquire)) {
    }
}
KX_FAULT_UNINSTRUMENTED inline void Unlock() { s_liveLock.clear(std::memory_order_release); }

KX_FAULT_UNINSTRUMENTED inline void Track(void* p) {
    Lock();
    if (s_liveCount < c_MaxLive) s_live[s_liveCount++] = p;
    Unlock();
}
// Forgets p; true when it was tracked.
KX_FAULT_UNINSTRUMENTED inline bool Untrack(void* p) {
    bool found = false;
    Lock();
    for (int i = 0; i < s_liveCount; ++i) {
        if (s_live[i] == p) {
            s_live[i] = s_live[--s_liveCount];
            found = true;
            break;
        }
    }
    Unlock();
    return found;
}

// Arms the calling thread: counting starts at 0 and call failAt (from 1) fails; 0 fails none.
inline void Arm(int failAt) {
    t_state.armed = true;
    t_state.calls = 0;
    t_state.failAt = failAt;
    t_state.injected = false;
}
// Stops counting; the counts and sites stay readable.
inline void Disarm() { t_state.armed = false; }
// Arms again without resetting the count, so one scenario can span several armed calls.
inline void Resume() { t_state.armed = true; }
inline int Calls() { return t_state.calls; }
inline bool Injected() { return t_state.injected; }
inline const Site& SiteAt(int i) { return t_state.sites[i]; }

inline int LiveCount() {
    Lock();
    int n = s_liveCount;
    Unlock();
    return n;
}
// Forgets every live block (they stay allocated): for blocks a scenario keeps by design.
inline void ForgetLive() {
    Lock();
    s_liveCount = 0;
    Unlock();
}

// Counts one call; true when it is the one to fail.
KX_FAULT_UNINSTRUMENTED inline bool CountCall(char kind, size_t size) {
    if (!t_state.armed) return false;
    int n = t_state.calls++;
    if (n < c_MaxSites) t_state.sites[n] = {kind, size};
    if (n + 1 != t_state.failAt) return false;
    t_state.injected = true;
    return true;
}

// ---- The real allocator ----

using MallocFn = void* (*)(size_t);
using CallocFn = void* (*)(size_t, size_t);
using ReallocFn = void* (*)(void*, size_t);
using FreeFn = void (*)(void*);
static MallocFn s_malloc = nullptr;
static CallocFn s_calloc = nullptr;
static ReallocFn s_realloc = nullptr;
static FreeFn s_free = nullptr;

// Until the real functions are known (the shared libraries' initialisers, the sanitizer's among
// them, run first and allocate), blocks come from this zeroed arena and are never freed.
alignas(16) static unsigned char s_arena[1 << 20];
static size_t s_arenaUsed = 0;
static bool s_ready = false;

}  // namespace fault

namespace fault {

KX_FAULT_UNINSTRUMENTED inline bool InArena(const void* p) {
    return (const unsigned char*)p >= s_arena && (const unsigned char*)p < s_arena + sizeof s_arena;
}
KX_FAULT_UNINSTRUMENTED inline void* ArenaAlloc(size_t n) {
    n = (n + 15) & ~(size_t)15;
    if (n > sizeof s_arena - s_arenaUsed) return nullptr;
    void* p = s_arena + s_arenaUsed;
    s_arenaUsed += n;
    return p;
}

// Runs before every other constructor of the executable, after those of the shared libraries.
__attribute__((constructor(101))) static void ResolveRealAllocator() {
    s_malloc = (MallocFn)dlsym(RTLD_NEXT, "malloc");
    s_calloc = (CallocFn)dlsym(RTLD_NEXT, "calloc");
    s_realloc = (ReallocFn)dlsym(RTLD_NEXT, "realloc");
    s_free = (FreeFn)dlsym(RTLD_NEXT, "free");
    s_ready = s_malloc && s_calloc && s_realloc && s_free;
}

}  // namespace fault

extern "C" {

KX_FAULT_UNINSTRUMENTED void* malloc(size_t n) {
    if (!fault::s_ready) return fault::ArenaAlloc(n);
    if (fault::CountCall('m', n)) return nullptr;
    void* p = fault::s_malloc(n);
    if (p && fault::t_state.armed) fault::Track(p);
    return p;
}

KX_FAULT_UNINSTRUMENTED void* calloc(size_t n, size_t size) {
    if (!fault::s_ready) return fault::ArenaAlloc(n * size);
    if (fault::CountCall('c', n * size)) return nullptr;
    void* p = fault::s_calloc(n, size);
    if (p && fault::t_state.armed) fault::Track(p);
    return p;
}

KX_FAULT_UNINSTRUMENTED void* realloc(void* old, size_t n) {
    if (!fault::s_ready || fault::InArena(old)) {
        void* p = fault::s_ready ? fault::s_malloc(n) : fault::ArenaAlloc(n);
        if (p && old) {
            size_t room = (size_t)(fault::s_arena + sizeof fault::s_arena - (unsigned char*)old);
            memcpy(p, old, n < room ? n : room);
        }
        return p;
    }
    if (fault::CountCall('r', n)) return nullptr;
    // A block from before arming keeps being untracked when it moves; one from the armed window
    // stays tracked under its new address.
    bool tracked = old && fault::Untrack(old);
    void* p = fault::s_realloc(old, n);
    if (p && (tracked || (!old && fault::t_state.armed))) fault::Track(p);
    if (!p && tracked) fault::Track(old);
    return p;
}

KX_FAULT_UNINSTRUMENTED void free(void* p) {
    if (!p || fault::InArena(p) || !fault::s_ready) return;
    fault::Untrack(p);
    fault::s_free(p);
}

}  // extern "C"

#endif  // KX_TEST_ALLOC_INJECTOR_H
