// Large buffers that the writer fills once from start to end (records, images) are asked to be
// backed by huge pages where the system lets a process ask (transparent huge pages in "madvise"
// mode): a hundred megabytes then take some fifty page faults instead of twenty-five thousand.
// Only a hint; nothing changes where it is not granted.
#ifndef KXW_HUGE_PAGES_H
#define KXW_HUGE_PAGES_H

#include <stddef.h>

namespace kxw {

// Advises the whole 2 MiB pages inside [p, p + n).
void AdviseHugePages(void* p, size_t n);

// Gives the whole pages inside [p, p + n) back to the system (MADV_DONTNEED): a private buffer
// whose bytes are no longer needed stops counting against the process, and those pages read as
// zeros from then on.
void ReleasePages(const void* p, size_t n);

}  // namespace kxw

#endif  // KXW_HUGE_PAGES_H
