// A scoped hold of one lock of the lock table, so that no return path keeps it.
//
// A failing start or end is not a failure of the call: it is written at level 0 with its result
// code and the work goes on (without the lock, if the start failed).
//
// A step that does not need the lock on its path (bTake false) does not take it, but its log reads
// as if it had tried: when the lock call would fail now (the table not set up, or set up by the host
// with fewer locks than the module uses), the same start and end error lines are written at the
// same points with the result the call gives then.
//
// The lines carry the prefix of a call identity: the running call's when the step has one, else
// one the lock makes for itself when it is taken (so a caller without a call needs none).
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
    ScopedLock(const CallIdentity& id, int iLock, bool bTake = true) : m_pId(&id), m_iLock(iLock), m_bTake(bTake) {
        Start();
    }
    explicit ScopedLock(int iLock, bool bTake = true) : m_pId(&m_ownId), m_iLock(iLock), m_bTake(bTake) {
        BeginCall(m_ownId);
        Start();
    }
    ~ScopedLock() { Release(); }
    // Releases early; the destructor then does nothing.
    void Release() {
        if (m_iLock < 0) return;
        int rc = m_bTake ? endLock(m_iLock) : LockSetUp(m_iLock) ? 0 : c_LockNotSetUp;
        m_iLock = -1;
        if (rc != 0) CallLog(*m_pId, 0, "KX_SHM0011 排他制御終了エラー rc=%d", rc);
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    void Start() {
        int rc = m_bTake ? startLock(m_iLock) : LockSetUp(m_iLock) ? 0 : c_LockNotSetUp;
        if (rc != 0) CallLog(*m_pId, 0, "KX_SHM0011 排他制御開始エラー rc=%d", rc);
    }

    CallIdentity m_ownId;  // used only without a running call
    const CallIdentity* m_pId;
    int m_iLock;
    bool m_bTake;
};

}  // namespace kxq

#endif  // KX_SCOPED_LOCK_H
