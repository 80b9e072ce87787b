// The publisher lock of one management key, and the time of its last face switch.
//
// Every writer of a management key (publish, remove, trace-level) holds an exclusive flock on the
// file "kxshm-KEY.lock" in the lock directory while it works, so two writers of one key never
// interleave. The file is opened with O_CREAT|O_NOFOLLOW|O_CLOEXEC and mode 0600 and is never
// removed (removing a lock file under a waiting process would split the lock). All writers of a key
// must use the same lock directory.
//
// The file also holds the monotonic time of the last flag switch. A publisher waits, once it holds
// the lock, until the grace period has passed since that switch before it writes any face: the face
// that stopped being current then may still be read by queries that chose it just before. Keeping
// the time in the file makes the wait hold across processes, also after a publisher died right
// after a switch.
#ifndef KXSHM_PUBLISH_LOCK_H
#define KXSHM_PUBLISH_LOCK_H

#include <sys/types.h>

#include <string>

namespace kxshm {

class PublisherLock {
public:
    PublisherLock() = default;
    ~PublisherLock();
    PublisherLock(const PublisherLock&) = delete;
    PublisherLock& operator=(const PublisherLock&) = delete;

    static std::string PathFor(const std::string& dir, key_t key);

    // Takes the lock. With wait false, a lock held by another process fails at once. False with a
    // message.
    bool Acquire(const std::string& dir, key_t key, bool wait, std::string* err);
    // Sleeps until graceMs have passed since the last recorded switch (at most graceMs).
    void WaitGrace(long graceMs);
    // Records now as the time of the last switch.
    void RecordSwitch();
    const std::string& path() const { return sPath; }

private:
    int fd = -1;
    std::string sPath;
};

}  // namespace kxshm

#endif  // KXSHM_PUBLISH_LOCK_H
