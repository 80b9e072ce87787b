// A scoped hold of one lock of the lock table, so that no return path keeps it.
//
// A failing start or end is not a failure of the call: it is written at level 0 with its result
// code and the work goes on (without the lock, if the start failed).
//
// A step that does not need the lock on its path (bTake false) does not take it, but its log reads
// as if it had tried: when the lock call would fail now (the table not set up, or set up by the host
// with fewer locks than the module uses), the same start and end error lines are written at the
// same points with the result the call gives then.
#ifndef KX_SCOPED_LOCK_H
#define KX_SCOPED_LOCK_H

#include "compatible_function.h"
#include "query/call_log.h"

namespace kxq {

// The result startLock and endLock give for a lock number outside the set-up table.
const int c_LockNotSetUp = -1;

// True when startLock(iLock) and endLock(iLock) would succeed now.
inline bool LockSetUp(int iLock) { return iLock >= 0 && iLock < __atomic_load_n(&mutexCount, __ATOMIC_ACQUIRE); }

class ScopedLock {
public:
    ScopedLock(const CallIdentity& id, int iLock, bool bTake = true) : m_id(id), m_iLock(iLock), m_bTake(bTake) {
        int rc = bTake ? startLock(iLock) : LockSetUp(iLock) ? 0 : c_LockNotSetUp;
        if (rc != 0) CallLog(id, 0, "KX_SHM0011 排他制御開始エラー rc=%d", rc);
    }
    ~ScopedLock() { Release(); }
    // Releases early; the destructor then does nothing.
    void Release() {
        if (m_iLock < 0) return;
        int rc = m_bTake ? endLock(m_iLock) : LockSetUp(m_iLock) ? 0 : c_LockNotSetUp;
        m_iLock = -1;
        if (rc != 0) CallLog(m_id, 0, "KX_SHM0011 排他制御終了エラー rc=%d", rc);
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    const CallIdentity& m_id;
    int m_iLock;
    bool m_bTake;
};

}  // namespace kxq

#endif  // KX_SCOPED_LOCK_H
