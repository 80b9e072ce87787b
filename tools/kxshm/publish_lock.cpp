// The writer lock (a semaphore set of the effective user) and the private state segment it names.
#include "publish_lock.h"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include "common.h"
#include "progress.h"
#include "stage_status.h"

namespace kxshm {
namespace {

// Lets one writer at a time work on a management key and carries the time of the last face switch
// from one run to the next. TakeLock has to succeed before OpenState, because the lock is what
// keeps two writers from initialising the state segment together. A writer then waits out the
// grace period, writes faces and calls RecordSwitch at each switch. A dry run works on a heap copy
// instead, and a set pCopy tells the cleanup code that there is nothing to detach. The semaphore
// is 0 when free and 1 when held.
enum { SEM_LOCK = 0, SEM_COUNT = 1 };
const int c_LockMode = 0600;
const char c_Magic[8] = {'K', 'X', 'S', 'H', 'M', 'S', 'T', '1'};

// The monotonic clock is shared by all processes and unmoved by changes of the wall clock, so a
// time stored by one publisher can be compared by the next. It restarts at boot, but System V
// segments do not outlive a boot either.
long long NowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

void SleepNs(long long ns) {
    // nanosleep writes the unslept rest back into ts, so a signal only splits the sleep and does
    // not shorten or restart it.
    struct timespec ts = {(time_t)(ns / 1000000000LL), (long)(ns % 1000000000LL)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

std::string Errno(const std::string& what) { return what + ": " + strerror(errno); }

// The set under key is this user's lock: owned and created by us, mode 0600, of our size.
bool Trusted(int semid, key_t key, std::string* err) {
    struct semid_ds ds;
    if (semctl(semid, 0, IPC_STAT, &ds) != 0) {
        *err = Errno("semctl(IPC_STAT) of the lock of key " + KeyText(key));
        return false;
    }
    uid_t me = geteuid();
    // The creator is compared as well as the owner, because IPC_SET can hand a set to another
    // owner but cannot change its creator.
    if (ds.sem_perm.uid == me && ds.sem_perm.cuid == me && (ds.sem_perm.mode & 0777) == c_LockMode &&
        ds.sem_nsems == SEM_COUNT)
        return true;
    *err = "the semaphore set under key " + KeyText(key) + " (id " + std::to_string(semid) + ", owner uid " +
           std::to_string(ds.sem_perm.uid) + ", mode " + ModeText(ds.sem_perm.mode) + ", " +
           std::to_string(ds.sem_nsems) +
           " semaphores) is not this user's publisher lock; nothing was done "
           "(its owner or root can remove it with ipcrm -s " +
           std::to_string(semid) + ")";
    return false;
}

// semop with EINTR retried; false with errno set.
bool SemOp(int semid, struct sembuf* ops, size_t n) {
    for (;;) {
        if (semop(semid, ops, n) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// The kernel fills a new segment with zeros, so a header without a set byte means that no record
// was started. The entries after the header are not looked at.
bool ZeroHeader(const StateRecord* r) {
    const unsigned char* b = (const unsigned char*)r;
    for (size_t i = 0; i < offsetof(StateRecord, entries); ++i)
        if (b[i]) return false;
    return true;
}

// A blank record (made now, or whose maker was killed before it wrote the header) becomes an
// empty record of key.
void StartRecord(StateRecord* r, key_t key) {
    memset(r, 0, sizeof *r);
    r->key = (int32_t)key;
    r->version = 1;
    memcpy(r->magic, c_Magic, sizeof c_Magic);
}

}  // namespace

PublisherLock::~PublisherLock() {
    // With pCopy set the record lies on the heap and is freed by its unique_ptr; passing it to
    // shmdt would be wrong.
    if (st.valid() && !pCopy) shmdt(st.record());
    if (iSemId >= 0) {
        // SEM_UNDO is needed here as well as in the take: the two adjustments cancel out, so the
        // kernel does not subtract 1 a second time when the process exits. IPC_NOWAIT keeps a
        // destructor from blocking.
        struct sembuf release = {SEM_LOCK, -1, SEM_UNDO | IPC_NOWAIT};
        semop(iSemId, &release, 1);  // fails harmlessly after Destroy
    }
}

// If the state record is refused after the lock was taken, this returns false with the lock still
// held until the destructor runs.
bool PublisherLock::Acquire(key_t key, bool wait, std::string* err) {
    return TakeLock(key, wait, true, err) && OpenState(true, err);
}

bool PublisherLock::AcquireExisting(key_t key, bool wait, std::string* err) {
    return TakeLock(key, wait, false, err) && OpenState(false, err);
}

bool PublisherLock::TakeLock(key_t key, bool wait, bool create, std::string* err) {
    keyLock = key;
    // A set removed while we wait for it (by remove) is made again: a few rounds at most.
    for (int round = 0; round < 8; ++round) {
        int semid = create ? semget(key, SEM_COUNT, IPC_CREAT | IPC_EXCL | c_LockMode) : -1;
        // Size and flags of 0 open whatever set exists, so that one of the wrong size or mode
        // reaches Trusted and gets its full message.
        if (!create || (semid < 0 && errno == EEXIST)) semid = semget(key, 0, 0);
        if (semid < 0 && !create && errno == ENOENT) return true;
        if (semid < 0) {
            *err = errno == EACCES ? "the semaphore set under key " + KeyText(key) +
                                         " belongs to another user and is not this user's publisher lock"
                                   : Errno("semget key " + KeyText(key));
            return false;
        }
        if (!Trusted(semid, key, err)) return false;
        // Both operations happen or neither does: at 0 the test passes and the value becomes 1; at
        // 1 the test fails with EAGAIN and nothing changes. Only the second changes the value, so
        // only it needs an undo.
        struct sembuf take[2] = {{SEM_LOCK, 0, IPC_NOWAIT}, {SEM_LOCK, 1, SEM_UNDO | IPC_NOWAIT}};
        bool got = SemOp(semid, take, 2);
        if (!got && errno == EAGAIN) {
            if (!wait) {
                *err = "another writer holds the lock of key " + KeyText(key);
                return false;
            }
            // The first try does not block, so this message appears only when there really is a
            // wait; the same pair is then repeated without IPC_NOWAIT.
            Stage(sWhat, "waiting for another writer of key " + KeyText(key));
            take[0].sem_flg = 0;
            take[1].sem_flg = SEM_UNDO;
            got = SemOp(semid, take, 2);
            EndProgress();
        }
        // The set was removed during the wait or just before semop, so its id is dead and the key
        // has to be looked up again.
        if (!got && (errno == EIDRM || errno == EINVAL)) continue;
        if (!got) {
            *err = Errno("semop on the lock of key " + KeyText(key));
            return false;
        }
        iSemId = semid;
        return true;
    }
    *err = "the lock of key " + KeyText(key) + " kept being removed while this writer waited for it";
    return false;
}

bool PublisherLock::OpenState(bool create, std::string* err) {
    // Added as long so that a key near the limit does not overflow key_t: 2147483446 + 201 is
    // exactly INT32_MAX and still passes, one more is refused.
    long stateKey = (long)keyLock + c_StateKeyOffset;
    if (stateKey > INT32_MAX) {
        *err = "the state record of key " + KeyText(keyLock) + " would lie past the key range (key + " +
               std::to_string(c_StateKeyOffset) + "); use a smaller management key";
        return false;
    }
    key_t key = (key_t)stateKey;
    int shmid = create ? shmget(key, sizeof(StateRecord), IPC_CREAT | IPC_EXCL | c_LockMode) : -1;
    if (!create || (shmid < 0 && errno == EEXIST)) shmid = shmget(key, 0, 0);
    if (shmid < 0 && !create && errno == ENOENT) {
        // The blank copy has a lastSwitchNs of 0, so NoSwitchRecorded is true and WaitGrace
        // returns at once.
        pCopy.reset(new StateRecord());
        StartRecord(pCopy.get(), keyLock);
        st = PublishState(pCopy.get());
        return true;
    }
    if (shmid < 0) {
        *err = Errno("shmget of the state record of key " + KeyText(keyLock) + " under key " + KeyText(key));
        return false;
    }
    // Only a record of this user, mode 0600, of its size, blank (its maker was killed before it
    // wrote the header) or holding this key's state is used.
    SegmentIdentity id;
    std::string why;
    if (IdentifyId(shmid, &id, &why)) why = ForeignReason(id, sizeof(StateRecord));
    if (why.empty() && id.mode != c_LockMode) why = "its mode is " + ModeText(id.mode) + ", not 0600";
    StateRecord* r = nullptr;
    // Attached only after the identity checks left why empty; otherwise r stays null and the
    // message below reports the reason.
    if (why.empty()) {
        void* p = shmat(shmid, nullptr, create ? 0 : SHM_RDONLY);
        if (p == (void*)-1) {
            why = Errno("shmat");
        } else {
            r = (StateRecord*)p;
            if (!create) {
                // Copied and detached at once, so starting a blank record below changes only the
                // copy; the read-only mapping could not be written.
                pCopy.reset(new StateRecord(*r));
                shmdt(p);
                r = pCopy.get();
            }
            if (ZeroHeader(r)) {
                StartRecord(r, keyLock);
            } else if (memcmp(r->magic, c_Magic, sizeof c_Magic) != 0 || r->key != (int32_t)keyLock) {
                why = "it does not hold a state record of this key";
                if (create) shmdt(p);
                r = nullptr;
            }
        }
    }
    if (!r) {
        *err = "the segment under key " + KeyText(key) + " (" + Describe(id) + ") is not the state record of key " +
               KeyText(keyLock) + ": " + why + "; nothing was done";
        return false;
    }
    // Kept only for a writer, so that Destroy does not remove a state segment a dry run merely
    // read.
    if (create) iStateId = shmid;
    st = PublishState(r);
    return true;
}

void PublisherLock::WaitGrace(long graceMs) {
    if (!st.valid()) return;
    StateRecord* r = st.record();
    if (graceMs < 0) graceMs = r->leftGraceMs > r->currentGraceMs ? (long)r->leftGraceMs : (long)r->currentGraceMs;
    long long last = r->lastSwitchNs;
    if (last <= 0 || graceMs <= 0) return;
    long long grace = (long long)graceMs * 1000000LL;
    long long now = NowNs();
    // With a switch at 10.0 s, a grace of 500 ms and now at 10.3 s, 200 ms are left. A recorded
    // time later than now cannot be measured against, so the whole grace is waited.
    long long left = last > now ? grace : last + grace - now;
    if (left > grace) left = grace;
    if (left <= 0) return;
    // Rounded up, so that a remainder below one millisecond is shown as 1 and not 0.
    Stage(sWhat, "waiting " + std::to_string((left + 999999) / 1000000) +
                     " ms for queries of the faces the last switch left (grace period)");
    SleepNs(left);
    EndProgress();
}

// WaitGrace returns at once when no switch time is stored, so a published key without one needs
// this unconditional wait.
void PublisherLock::WaitWholeGrace(long graceMs) {
    if (graceMs <= 0) return;
    Stage(sWhat, "waiting " + std::to_string(graceMs) +
                     " ms for queries of faces switched before this publisher "
                     "kept their time (grace period)");
    SleepNs((long long)graceMs * 1000000LL);
    EndProgress();
}

void PublisherLock::RecordSwitch(long dataGraceMs) {
    if (!st.valid()) return;
    StateRecord* r = st.record();
    // One publish can switch several groups, but the periods move only once. With 500 recorded and
    // 200 new, the first call leaves 500 and 200; moving again would leave 200 and 200 and lose
    // the longer wait that the old data needs. Later calls only renew the time and ignore
    // dataGraceMs.
    if (!bSwitched) {
        // The faces this writer leaves hold what the previous writer made current.
        r->leftGraceMs = r->currentGraceMs;
        r->currentGraceMs = dataGraceMs;
        bSwitched = true;
    }
    // Stored last with release order, so the periods above are not seen as older than the time
    // they belong to.
    __atomic_store_n(&r->lastSwitchNs, (int64_t)NowNs(), __ATOMIC_RELEASE);
}

// The state segment goes first, while the lock is still held; otherwise a new writer could make a
// fresh lock and attach the old record. Writers asleep on the set wake with EIDRM and look again
// in TakeLock. Clearing st and both ids leaves the destructor nothing to do.
void PublisherLock::Destroy() {
    if (st.valid() && !pCopy) shmdt(st.record());
    st = PublishState();
    if (iStateId >= 0) shmctl(iStateId, IPC_RMID, nullptr);
    iStateId = -1;
    if (iSemId >= 0) semctl(iSemId, 0, IPC_RMID);
    iSemId = -1;
}

bool LockHeld(key_t key) {
    int semid = semget(key, 0, 0);
    // A failed semctl returns -1 and so counts as not held. The answer is a snapshot that can be
    // outdated as soon as it is returned.
    return semid >= 0 && semctl(semid, SEM_LOCK, GETVAL) > 0;
}

}  // namespace kxshm
