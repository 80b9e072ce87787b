// A scoped hold of one lock of the lock table, so that no return path keeps it.
//
// A failing start or end is not a failure of the call: it is written at level 0 with its result
// code and the work goes on (without the lock, if the start failed).
#ifndef KX_SCOPED_LOCK_H
#define KX_SCOPED_LOCK_H

#include "compatible_function.h"
#include "query/call_log.h"

namespace kxq {

class ScopedLock {
public:
    ScopedLock(const CallIdentity& id, int iLock) : m_id(id), m_iLock(iLock) {
        int rc = startLock(iLock);
        if (rc != 0) CallLog(id, 0, "KX_SHM0011 排他制御開始エラー rc=%d", rc);
    }
    ~ScopedLock() { Release(); }
    // Releases early; the destructor then does nothing.
    void Release() {
        if (m_iLock < 0) return;
        int rc = endLock(m_iLock);
        m_iLock = -1;
        if (rc != 0) CallLog(m_id, 0, "KX_SHM0011 排他制御終了エラー rc=%d", rc);
    }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    const CallIdentity& m_id;
    int m_iLock;
};

}  // namespace kxq

#endif  // KX_SCOPED_LOCK_H
