// System V segments under fresh keys, for tests, tools and benchmarks that publish images.
//
// Thread safety: functions and distinct Segment objects may be used from any thread; one Segment
// is used by one thread at a time.
//
// Keys: NewKey() hands out keys built from the process id and a counter, (pid << 9) | counter, so
// two live processes never draw the same key; a key that is taken (a leftover of a dead process with
// the same pid, or another program's segment) is skipped by the exclusive create. The default
// management key 800000 is never handed out.
#ifndef KXW_SEGMENT_STORE_H
#define KXW_SEGMENT_STORE_H

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace kxw {

// The next key of this process (positive, never 800000). Thread-safe.
key_t NewKey();

// Creates a segment of size bytes with permission bits mode under a fresh key (IPC_CREAT|IPC_EXCL,
// retrying on EEXIST with the next key). False with a message when no segment could be created.
bool CreateSegment(size_t size, int mode, key_t* key, int* shmid, std::string* err);
// Marks the segment for removal (IPC_RMID); it goes once the last attachment is gone.
bool RemoveSegment(int shmid);

// Owns one segment and removes it on destruction. Move-only.
class Segment {
public:
    Segment() = default;
    ~Segment();
    Segment(Segment&& other) noexcept;
    Segment& operator=(Segment&& other) noexcept;
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    // Creates a fresh segment (see CreateSegment); the object must be empty.
    bool Create(size_t size, int mode, std::string* err);
    bool valid() const { return iShmId >= 0; }
    key_t key() const { return keyShm; }
    int id() const { return iShmId; }
    size_t size() const { return lSize; }

    // The segment attached read-write in this process (attached on first use, detached by Remove);
    // null when it cannot be attached.
    unsigned char* data();
    // Copies bytes to offset ofs; false when the range passes the end or the segment cannot be
    // attached for writing.
    bool Write(const void* bytes, size_t len, size_t ofs, std::string* err);
    // Clears the whole segment, then writes image at offset 0.
    bool Replace(const std::vector<unsigned char>& image, std::string* err);
    // Changes the permission bits (IPC_SET).
    bool SetMode(int mode, std::string* err);
    // Detaches and removes the segment now; the object becomes empty.
    void Remove();

private:
    key_t keyShm = 0;
    int iShmId = -1;
    size_t lSize = 0;
    unsigned char* pData = nullptr;
};

}  // namespace kxw

#endif  // KXW_SEGMENT_STORE_H
