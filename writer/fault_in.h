// Fresh memory costs most of a large write in the kernel, which clears every page on its first
// touch. A buffer or segment about to be written in full can have its pages faulted in on several
// threads at once instead, so that the clearing runs in parallel; the write then finds them present.
#ifndef KXW_FAULT_IN_H
#define KXW_FAULT_IN_H

#include <stddef.h>

namespace kxw {

// Faults in the whole pages of [p, p + n) for writing (MADV_POPULATE_WRITE), split over a few
// threads when it is large. Only a head start: where the system or the process cannot, the pages
// are faulted in by the write as before. Touches exactly the pages the write would touch.
void FaultInForWriting(void* p, size_t n);

}  // namespace kxw

#endif  // KXW_FAULT_IN_H
