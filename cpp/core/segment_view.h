// A bounded view of one attached segment: every read of shared memory goes through it.
//
// The view is a base address and the size the kernel reported at attach time. Range checks are
// written as subtractions so that no offset or length the loader wrote can overflow them; a range
// outside the segment yields null, which callers turn into the stored-data error. The view holds
// no global state and is shared by the library and the segment checker.
#ifndef KX_SEGMENT_VIEW_H
#define KX_SEGMENT_VIEW_H

#include <stddef.h>
#include <string.h>

namespace kxq {

struct SegmentView {
    const unsigned char* pBase = nullptr;
    size_t lSize = 0;

    // True when [lOfs, lOfs + lLen) lies inside the segment (negative values never do).
    bool Contains(long lOfs, long lLen) const {
        if (lOfs < 0 || lLen < 0) return false;
        if ((unsigned long)lOfs > lSize) return false;
        return (unsigned long)lLen <= lSize - (unsigned long)lOfs;
    }
    // Address of lOfs when [lOfs, lOfs + lLen) is inside, else null.
    const unsigned char* At(long lOfs, long lLen) const { return Contains(lOfs, lLen) ? pBase + lOfs : nullptr; }
    // Copies a value of type T from lOfs (any alignment); false when outside.
    template <class T>
    bool Read(long lOfs, T* pOut) const {
        const unsigned char* p = At(lOfs, (long)sizeof(T));
        if (!p) return false;
        memcpy(pOut, p, sizeof(T));
        return true;
    }
    // Length of the NUL-terminated text at lOfs, which must end inside the segment and within
    // lMaxLen bytes (the terminator excluded); -1 otherwise, and always for a negative lMaxLen.
    long TextLen(long lOfs, long lMaxLen) const {
        if (lMaxLen < 0 || !Contains(lOfs, 0)) return -1;
        size_t lAvail = lSize - (size_t)lOfs;
        size_t lLimit = (size_t)lMaxLen + 1 < lAvail ? (size_t)lMaxLen + 1 : lAvail;
        if (lLimit == 0) return -1;  // no byte to hold the terminator (and no memchr on an empty view)
        const void* pEnd = memchr(pBase + lOfs, 0, lLimit);
        return pEnd ? (long)((const unsigned char*)pEnd - (pBase + lOfs)) : -1;
    }
};

}  // namespace kxq

#endif  // KX_SEGMENT_VIEW_H
