// Fresh System V segments under per-process keys, and their owner.
#include "segment_store.h"

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>

namespace kxw {
namespace {

// Creates System V segments under keys made from the process id and a shared atomic counter, and
// ties each one's lifetime to a Segment object. Create must succeed before data, Write or Replace
// can reach memory; the first of these attaches the segment and later calls reuse that address.
// Remove, also run by the destructor and by move assignment, detaches, deletes and resets the
// object.
const key_t c_DefaultManagementKey = 800000;
const unsigned c_CounterBits = 9;
std::atomic<unsigned> s_counter{0};

std::string Errno(const char* what) { return std::string(what) + ": " + strerror(errno); }

}  // namespace

key_t NewKey() {
    // pid_max is at most 2^22, so pid << 9 stays below 2^31 and the key is positive.
    unsigned pidBits = (unsigned)getpid() & 0x3FFFFFu;
    for (;;) {
        unsigned n = s_counter.fetch_add(1) & ((1u << c_CounterBits) - 1);
        // Pid 1562 with counter 256 gives 1562 * 512 + 256 = 800000, the reserved key, so that
        // draw is skipped and the next yields 800001.
        key_t key = (key_t)((pidBits << c_CounterBits) | n);
        if (key > 0 && key != c_DefaultManagementKey) return key;
    }
}

bool CreateSegment(size_t size, int mode, key_t* key, int* shmid, std::string* err) {
    // Every counter value once: a full round means this process holds all of its keys.
    for (unsigned tries = 0; tries < (1u << c_CounterBits) + 2; ++tries) {
        key_t k = NewKey();
        // IPC_EXCL makes a taken key fail with EEXIST instead of opening someone else's segment;
        // the mask keeps mode from setting other shmget flags.
        int id = shmget(k, size, IPC_CREAT | IPC_EXCL | (mode & 0777));
        if (id >= 0) {
            *key = k;
            *shmid = id;
            return true;
        }
        if (errno != EEXIST) {
            *err = Errno("shmget");
            return false;
        }
    }
    *err = "shmget: every key of this process is in use";
    return false;
}

bool RemoveSegment(int shmid) { return shmctl(shmid, IPC_RMID, nullptr) == 0; }

Segment::~Segment() { Remove(); }

// The default member values make this object empty first, so the Remove inside the assignment has
// nothing to release.
Segment::Segment(Segment&& other) noexcept { *this = std::move(other); }

Segment& Segment::operator=(Segment&& other) noexcept {
    if (this != &other) {
        Remove();
        keyShm = other.keyShm;
        iShmId = other.iShmId;
        lSize = other.lSize;
        pData = other.pData;
        // Emptying the source keeps its destructor from removing the segment now owned here.
        other.keyShm = 0;
        other.iShmId = -1;
        other.lSize = 0;
        other.pData = nullptr;
    }
    return *this;
}

bool Segment::Create(size_t size, int mode, std::string* err) {
    if (valid()) {
        *err = "segment object already holds a segment";
        return false;
    }
    if (!CreateSegment(size, mode, &keyShm, &iShmId, err)) return false;
    lSize = size;
    return true;
}

unsigned char* Segment::data() {
    if (!pData && valid()) {
        void* p = shmat(iShmId, nullptr, 0);
        if (p != (void*)-1) pData = (unsigned char*)p;
    }
    return pData;
}

bool Segment::Write(const void* bytes, size_t len, size_t ofs, std::string* err) {
    // Testing ofs first keeps lSize - ofs from wrapping, and no sum can overflow: size 100, ofs
    // 90, len 11 is refused as 11 > 10.
    if (ofs > lSize || len > lSize - ofs) {
        *err = "image of " + std::to_string(len) + " bytes at " + std::to_string(ofs) + " passes the end of a " +
               std::to_string(lSize) + "-byte segment";
        return false;
    }
    unsigned char* p = data();
    if (!p) {
        *err = Errno("shmat");
        return false;
    }
    if (len) memcpy(p + ofs, bytes, len);
    return true;
}

bool Segment::Replace(const std::vector<unsigned char>& image, std::string* err) {
    // Must come before the clearing, so an oversized image leaves the old contents in place.
    if (image.size() > lSize) return Write(image.data(), image.size(), 0, err);  // reports the overflow
    unsigned char* p = data();
    if (!p) {
        *err = Errno("shmat");
        return false;
    }
    memset(p, 0, lSize);
    return Write(image.data(), image.size(), 0, err);
}

bool Segment::SetMode(int mode, std::string* err) {
    struct shmid_ds ds;
    // IPC_SET also takes the owner and group from ds, so the current values are read first and
    // only the mode changes.
    if (shmctl(iShmId, IPC_STAT, &ds) != 0) {
        *err = Errno("shmctl(IPC_STAT)");
        return false;
    }
    ds.shm_perm.mode = (unsigned short)(mode & 0777);
    if (shmctl(iShmId, IPC_SET, &ds) != 0) {
        *err = Errno("shmctl(IPC_SET)");
        return false;
    }
    return true;
}

void Segment::Remove() {
    if (pData) shmdt(pData);
    pData = nullptr;
    if (iShmId >= 0) RemoveSegment(iShmId);
    iShmId = -1;
    keyShm = 0;
    lSize = 0;
}

}  // namespace kxw
