// Fuzz target: the result-slot protocol under threads. Claims, fetches of both kinds, peeks,
// short buffers and thread ends, spread over up to four host threads in an order the input picks.
//
// Hunts a fetch that serves another thread's text, a text out of its query's order, a copy past
// an exact-size buffer, a bounded fetch that copies into a short buffer or frees its slot, and
// slots left held by threads that have ended. Each thread keeps its own model (the texts it
// should be served, oldest first) and checks every fetch against it. Ops queued on different
// threads run concurrently between sync points; one thread's ops run in input order, so every
// check holds whatever the interleaving. At each sync point (and at the end) the slots held in
// the whole process must be exactly those of the models.
//
// Input: byte 0 gives the number of threads (1 to 4); every further byte is one op: bits 0-1 the
// thread (modulo the count), bits 2-5 what it does (see Op).
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KX_SHM0011.h"
#include "fuzz_targets.h"
#include "fuzz_world.h"
#include "query/result_slots.h"

namespace kxf {

namespace {

// A query the ops can make, and what it gives, learnt once from a reference run.
struct Kind {
    Block rows;
    int rc = 0;
    bool holds = false;  // the query holds a slot until it is fetched
    std::string text;
};

std::vector<Kind>& Kinds() {
    static std::vector<Kind> s_kinds = [] {
        const Block blocks[] = {{"", "VT_T", "V_CODE", "code", "A00"},  // a hit
                                {"", "VT_T", "V_CODE", "code", "ZZZ"},  // no match: the header
                                {"", "VT_T", "AllDataOutput"},          // every row
                                {"", "VT_T", "NOPE"},                   // -2: an empty text
                                {"", "NOSUCH", "AllDataOutput"}};       // -12: no slot
        std::vector<Kind> k;
        for (const Block& b : blocks) {
            k.emplace_back();
            k.back().rows = b;
        }
        for (Kind& kind : k) {
            Outcome o = RunQuery(kind.rows);
            CheckOutcome(o, "reference query");
            kind.rc = o.rc;
            kind.holds = o.fetched;
            kind.text = o.text;
        }
        return k;
    }();
    return s_kinds;
}

enum Op {
    OP_QUERY_LAST = 4,   // 0..4: query kind n
    OP_GET_DATA = 7,     // 5..7: KX_SHM0011_getData into exactly the expected text's size
    OP_GET_DATA_N = 9,   // 8..9: KX_SHM0011_getDataN into exactly that size
    OP_PEEK = 10,        // KX_SHM0011_getDataN(nullptr, 0)
    OP_SHORT = 11,       // KX_SHM0011_getDataN into one byte too few
    OP_NUL_FIRST = 12,   // KX_SHM0011_getData into a buffer whose first byte is NUL
    OP_END_THREAD = 13,  // the thread ends with whatever it holds
    OP_SYNC = 14,        // 14..15: wait for every thread, then check the held count
};

const char c_Mark = '#';
// How long the fuzzer's thread polls for a batch's end before it blocks.
const int c_SpinMicros = 50;

// Coverage instrumentation is a clang feature (the fuzz build); other compilers build the replay.
#if defined(__clang__)
#define KXF_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define KXF_NO_COVERAGE
#endif

// Waits until ready() holds: first by polling it for a short while, then on the condition
// variable. An op batch takes tens of microseconds, about what a futex wake-up and the woken
// thread's scheduling cost, so the fuzzer's thread, which waits for every batch of an input in
// turn, is usually served without either; one that has waited longer blocks and costs the machine
// nothing. Only that thread polls: the workers block at once (polling there too was no faster and
// kept up to four more cores busy). The side that makes ready() true does so, then takes and
// drops the mutex and notifies, so that a blocked waiter cannot miss it. Not instrumented for
// coverage: how often a wait polls depends on timing, not on the input, and would show the
// fuzzer features that no input can reproduce.
template <class Ready>
KXF_NO_COVERAGE void AwaitReady(std::mutex& mutex, std::condition_variable& cv, Ready ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(c_SpinMicros);
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();  // lets the core's other hardware thread run while this one polls
#endif
        }
        if (std::chrono::steady_clock::now() >= until) break;
    }
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, ready);
}

// Stacks for the worker threads, kept mapped for the whole run and handed from a joined thread to
// the next. A stack the C library allocates is given back to the system page by page when its
// thread ends (one call that flushes every thread's address translations) and faulted in again by
// the next thread; an input can end a thread every few ops. Each stack is small: under the
// sanitizer a thread's start and end clear the shadow of its whole stack, which for the default
// 8 MiB costs more than an input's ops. At 256 KiB the shadow (32 KiB) is cleared in place; from
// 64 KiB of shadow on, the sanitizer maps fresh pages over it instead, which waits for the
// address-space lock that every other thread's page faults take. A query needs far less. An
// inaccessible page below each stack stops an overflow.
class StackPool {
public:
    static const size_t c_StackBytes = 256u << 10;

    static StackPool& Get() {
        static StackPool* const s_pool = new StackPool;  // never destroyed, like the stacks
        return *s_pool;
    }
    void* Take() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_free.empty()) {
                void* p = m_free.back();
                m_free.pop_back();
                return p;
            }
        }
        const size_t c_Page = (size_t)sysconf(_SC_PAGESIZE);
        void* area = mmap(nullptr, c_Page + c_StackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (area == MAP_FAILED || mprotect(area, c_Page, PROT_NONE) != 0) {
            Fail("cannot map a worker stack");
            abort();
        }
        return (char*)area + c_Page;
    }
    // Only once the thread that ran on it has been joined.
    void Give(void* stack) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_free.push_back(stack);
    }

private:
    std::mutex m_mutex;
    std::vector<void*> m_free;
};

// One host thread running the ops queued for it, in order.
class Worker {
public:
    Worker() : m_pStack(StackPool::Get().Take()) {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstack(&attr, m_pStack, StackPool::c_StackBytes);
        int rc = pthread_create(&m_thread, &attr, &Worker::Start, this);
        pthread_attr_destroy(&attr);
        if (rc != 0) {  // nothing could run the ops or be joined: the input cannot go on
            Fail("pthread_create gave " + std::to_string(rc));
            abort();
        }
    }
    ~Worker() {
        m_bStop.store(true, std::memory_order_release);
        Notify();
        pthread_join(m_thread, nullptr);
        StackPool::Get().Give(m_pStack);
    }
    // Queues an op; it runs once the thread is released by Drain or ends (one wake-up per batch
    // rather than per op).
    void Push(int op) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ops.push_back(op);
        m_nUnfinished.fetch_add(1, std::memory_order_relaxed);
    }
    // Lets the queued ops run.
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_ops.empty()) return;
            m_bGo.store(true, std::memory_order_release);
        }
        m_cv.notify_all();
    }
    // Releases the queued ops and waits until they have run; returns the number of texts the
    // thread should hold.
    size_t Drain() {
        Release();
        AwaitReady(m_mutex, m_cv, [this] { return m_nUnfinished.load(std::memory_order_acquire) == 0; });
        return m_model.size();
    }

private:
    static void* Start(void* self) {
        static_cast<Worker*>(self)->Loop();
        return nullptr;
    }

    void Notify() {
        { std::lock_guard<std::mutex> lock(m_mutex); }
        m_cv.notify_all();
    }

    void Loop() {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_cv.wait(lock, [this] {
                return m_bGo.load(std::memory_order_acquire) || m_bStop.load(std::memory_order_acquire);
            });
            // Made only after the wait: the leak check at the end of an input, when every worker
            // waits here, reported a block that only a waiting worker's stack pointed to (an empty
            // deque's node) as leaked.
            std::deque<int> batch;
            batch.swap(m_ops);
            m_bGo.store(false, std::memory_order_relaxed);
            lock.unlock();
            if (batch.empty()) {
                if (m_bStop.load(std::memory_order_acquire)) return;  // stopped with nothing left to run
                continue;
            }
            for (int op : batch) Run(op);
            // Release: the model as these ops left it, for the thread that sees the count reach 0.
            m_nUnfinished.fetch_sub((int)batch.size(), std::memory_order_release);
            Notify();
        }
    }

    long Expected() const { return m_model.empty() ? -1 : (long)m_model.front().size(); }

    void Run(int op) {
        if (op <= OP_QUERY_LAST) {
            const Kind& k = Kinds()[(size_t)op];
            std::vector<char> block(k.rows.size() * KX_PRM_ROW_SIZE, 0);
            for (size_t i = 0; i < k.rows.size(); ++i)
                memcpy(&block[i * KX_PRM_ROW_SIZE], k.rows[i].data(), k.rows[i].size());
            int rc = KX_SHM0011_logic((int)k.rows.size() - 1, reinterpret_cast<char(*)[256]>(block.data()));
            KXF_CHECK(rc == k.rc, "query kind " + std::to_string(op) + " gave " + std::to_string(rc));
            if (k.holds) m_model.push_back(k.text);
        } else if (op <= OP_GET_DATA) {
            std::vector<char> buf((size_t)(Expected() < 0 ? 16 : Expected() + 1), c_Mark);
            KX_SHM0011_getData(buf.data());
            CheckServed(buf, "getData");
        } else if (op <= OP_GET_DATA_N) {
            const long n = Expected();
            std::vector<char> buf((size_t)(n < 0 ? 16 : n + 1), c_Mark);
            long got = KX_SHM0011_getDataN(buf.data(), (long)buf.size());
            KXF_CHECK(got == n, "getDataN gave " + std::to_string(got) + ", expected " + std::to_string(n));
            CheckServed(buf, "getDataN");
        } else if (op == OP_PEEK) {
            long got = KX_SHM0011_getDataN(nullptr, 0);
            KXF_CHECK(got == Expected(),
                      "peek gave " + std::to_string(got) + ", expected " + std::to_string(Expected()));
        } else if (op == OP_SHORT) {
            const long n = Expected();
            if (n < 0) return;
            std::vector<char> buf((size_t)n + 1, c_Mark);
            long got = KX_SHM0011_getDataN(buf.data(), n);
            KXF_CHECK(got == n, "short getDataN gave " + std::to_string(got));
            KXF_CHECK(std::string(buf.begin(), buf.end()) == std::string((size_t)n + 1, c_Mark),
                      "getDataN wrote into a buffer one byte short");
        } else if (op == OP_NUL_FIRST) {
            std::vector<char> buf(16, c_Mark);
            buf[0] = 0;
            KX_SHM0011_getData(buf.data());
            KXF_CHECK(std::string(buf.begin() + 1, buf.end()) == std::string(15, c_Mark),
                      "getData copied into a buffer whose first byte is NUL");
            if (!m_model.empty()) m_model.pop_front();  // freed, its text lost
        }
    }

    // buf was filled with marks before the fetch: with a text expected it must hold exactly that
    // text and its terminator; without one it must be untouched.
    void CheckServed(const std::vector<char>& buf, const char* how) {
        if (m_model.empty()) {
            KXF_CHECK(std::string(buf.begin(), buf.end()) == std::string(buf.size(), c_Mark),
                      std::string(how) + " without a held slot changed the buffer");
            return;
        }
        const std::string& want = m_model.front();
        KXF_CHECK(buf.size() == want.size() + 1 && buf.back() == 0 && memcmp(buf.data(), want.data(), want.size()) == 0,
                  std::string(how) + " served another text than this thread's oldest");
        m_model.pop_front();
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<int> m_ops;              // queued and not yet taken by the thread (under m_mutex)
    std::atomic<int> m_nUnfinished{0};  // ops pushed and not yet run
    std::atomic<bool> m_bGo{false};     // the queued ops may run
    std::atomic<bool> m_bStop{false};
    std::deque<std::string> m_model;  // touched only by this worker's thread (and read after Drain)
    void* m_pStack;
    pthread_t m_thread;
};

void CheckHeld(std::vector<std::unique_ptr<Worker>>& workers, const char* when) {
    for (auto& w : workers) w->Release();  // all threads run at once
    size_t want = 0;
    for (auto& w : workers) want += w->Drain();
    int held = kxq::SlotsHeld();
    KXF_CHECK(held == (int)want, std::string(when) + ": " + std::to_string(held) + " slots held, the threads hold " +
                                     std::to_string(want));
}

// Ops read from one input, hence the most slots it can hold at once (the buffer pool of the fuzz
// build covers them all).
const size_t c_MaxOps = 32;
const size_t c_MaxThreads = 4;

}  // namespace

int FuzzResultSlots(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    World::Get();
    Kinds();
    // The threads outlive an input unless it ends them; each input starts with threads that hold
    // nothing.
    static std::vector<std::unique_ptr<Worker>> s_workers;
    const size_t nThreads = 1 + data[0] % c_MaxThreads;
    while (s_workers.size() < nThreads) s_workers.emplace_back(new Worker);
    std::vector<std::unique_ptr<Worker>>& workers = s_workers;
    CheckHeld(workers, "start");
    const size_t nOps = size - 1 < c_MaxOps ? size - 1 : c_MaxOps;
    for (size_t i = 0; i < nOps; ++i) {
        const uint8_t b = data[1 + i];
        const size_t t = (b & 3) % nThreads;
        const int op = (b >> 2) & 15;
        if (op == OP_END_THREAD) {
            // The thread ends once its queued ops have run, while the others run theirs; a fresh
            // thread takes its place.
            for (auto& w : workers) w->Release();
            workers[t].reset(new Worker);
        } else if (op >= OP_SYNC) {
            CheckHeld(workers, "sync point");
        } else {
            workers[t]->Push(op);
        }
    }
    CheckHeld(workers, "end of input");
    // Each thread fetches what it still holds, checked like any fetch, so that the next input
    // starts with nothing held. Threads end only where the input ends them: starting a thread
    // costs more than all the ops of an input.
    for (auto& w : workers)
        for (size_t n = w->Drain(); n > 0; --n) w->Push(OP_GET_DATA_N);
    CheckHeld(workers, "after the last fetches");
    KXF_CHECK(kxq::SlotsHeld() == 0, "slots held after every thread fetched its texts");
    World::Get().TrimLog();
    return 0;
}

}  // namespace kxf
