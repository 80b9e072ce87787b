// The writer lock of one management key, and the publisher's protected state record.
//
// Every writer of a management key (publish, remove, trace-level) holds the key's lock while it
// works, so two writers of one key never interleave, whatever their environment. The lock is a
// System V semaphore set under the management key (semaphore keys are apart from segment keys),
// created by the first writer with mode 0600: no other user can take, release or change it, and
// one that exists but is not the effective user's (owner, creator, mode 0600) is refused rather
// than used. Its one semaphore is the lock: taken by waiting for 0 and adding 1 in one atomic step
// with SEM_UNDO, so the kernel releases it when a writer dies in any way.
//
// The state record (PublishState) is a segment of mode 0600 under the management key plus
// c_StateKeyOffset, past the face keys of the 100 group positions; the same checks apply to it.
//
// The record keeps the monotonic time of the last flag switch. A publisher waits, once it holds
// the lock, until the grace period has passed since that switch before it writes any face: the face
// that stopped being current then may still be read by queries that chose it just before.
#ifndef KXSHM_PUBLISH_LOCK_H
#define KXSHM_PUBLISH_LOCK_H

#include <sys/types.h>

#include <memory>
#include <string>

#include "publish_state.h"

namespace kxshm {

// The state record of management key K lies under K + 201: K + 1 .. K + 200 are the derived face
// keys of the 100 group positions.
const long c_StateKeyOffset = 201;

class PublisherLock {
public:
    // what names the command in messages ("publish", "remove", ...).
    explicit PublisherLock(const char* what = "publish") : sWhat(what) {}
    ~PublisherLock();
    PublisherLock(const PublisherLock&) = delete;
    PublisherLock& operator=(const PublisherLock&) = delete;

    // Takes the lock of key and attaches its state record (making both when they do not exist).
    // With wait false, a lock held by another process fails at once. False with a message.
    bool Acquire(key_t key, bool wait, std::string* err);
    // For a dry run, which creates and changes nothing: takes the lock only when it exists and
    // reads a private copy of the state record (a blank record when there is none yet), with the
    // same checks of both as Acquire. state() then names the copy. False with a message.
    bool AcquireExisting(key_t key, bool wait, std::string* err);
    // Sleeps until graceMs have passed since the last recorded switch (at most graceMs). A negative
    // graceMs takes the grace periods recorded for the data in both faces (the larger).
    void WaitGrace(long graceMs);
    // True when no switch of this key is recorded (a new key, or one adopted or whose record was lost).
    bool NoSwitchRecorded() const { return !st.valid() || st.record()->lastSwitchNs <= 0; }
    // Sleeps graceMs: for a published key whose last switch is unknown.
    void WaitWholeGrace(long graceMs);
    // Records now as the time of the last switch; dataGraceMs is the grace period the data being
    // made current needs (derived from its size), kept for the next publish.
    void RecordSwitch(long dataGraceMs);
    PublishState& state() { return st; }
    // Removes the state record and the semaphore set (which releases the lock); for remove.
    void Destroy();
    int semId() const { return iSemId; }

private:
    // Takes the lock, making it first when create is set; without create, a missing lock is left
    // missing (iSemId stays -1).
    bool TakeLock(key_t key, bool wait, bool create, std::string* err);
    // Attaches the state record, making it first when create is set; without create, copies it
    // (or a blank record when there is none) into pCopy and leaves the segment as it is.
    bool OpenState(bool create, std::string* err);

    const char* sWhat;
    key_t keyLock = 0;
    int iSemId = -1;
    int iStateId = -1;
    bool bSwitched = false;  // this writer recorded a switch already
    PublishState st;
    std::unique_ptr<StateRecord> pCopy;  // the record a dry run reads instead of the segment
};

// True when the lock of key is held by some process now (for tests and inspect); false when it
// is free or does not exist.
bool LockHeld(key_t key);

}  // namespace kxshm

#endif  // KXSHM_PUBLISH_LOCK_H
