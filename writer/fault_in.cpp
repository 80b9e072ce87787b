// Parallel MADV_POPULATE_WRITE over the page-aligned middle of a range.
#include "fault_in.h"

#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

#include <system_error>
#include <thread>
#include <vector>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace kxw {
namespace {

// Below this a slice is not worth a thread.
const size_t c_SliceMin = (size_t)2 << 20;
const unsigned c_ThreadsMax = 8;

void Populate(uintptr_t begin, uintptr_t end) {
    if (end > begin) madvise((void*)begin, end - begin, MADV_POPULATE_WRITE);
}

}  // namespace

void FaultInForWriting(void* p, size_t n) {
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    uintptr_t begin = ((uintptr_t)p + page - 1) & ~(page - 1);
    uintptr_t end = ((uintptr_t)p + n) & ~(page - 1);
    if (end <= begin) return;
    size_t len = end - begin;
    unsigned threads = std::thread::hardware_concurrency();
    if (threads > c_ThreadsMax) threads = c_ThreadsMax;
    if (threads > len / c_SliceMin) threads = (unsigned)(len / c_SliceMin);
    if (threads < 2) return;  // a small range: the write faults it in as fast
    uintptr_t slice = (len / threads + page - 1) & ~(page - 1);
    std::vector<std::thread> helpers;
    uintptr_t at = begin;
    try {
        for (unsigned t = 1; t < threads && at + slice < end; ++t, at += slice)
            helpers.emplace_back(Populate, at, at + slice);
    } catch (const std::system_error&) {
        // No more threads: this one does the rest.
    }
    Populate(at, end);
    for (std::thread& h : helpers) h.join();
}

}  // namespace kxw
