// Shared helpers of the kxshm subcommands.
#include "common.h"

#include <errno.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include "KX_SHMCOM.h"

namespace kxshm {

namespace {

// Turns key texts into System V keys and wraps the shmget, shmctl, shmat and shmdt calls.
// ResolveKey picks the text and ParseKey checks it. A KeyedSegment is first filled by Open or
// Create, which record the id that Attach needs, and its destructor detaches. Failures come back
// as false with a message the caller can hand to Complain.
const char c_KeyEnv[] = "KX_SHM1001_MEMORYID";

bool ParseKey(const char* text, const char* from, key_t* key, std::string* err) {
    // strtol sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // reject a good key.
    errno = 0;
    char* end = nullptr;
    long v = strtol(text, &end, 0);
    if (*text == 0 || *end != 0 || errno == ERANGE || v < INT32_MIN || v > (long)UINT32_MAX) {
        *err = std::string(from) + " is not a 32-bit key: " + text;
        return false;
    }
    // Tested after the range check because the cast drops high bits: 4294967296 would become 0,
    // while 4294967295 passes and becomes -1.
    if ((key_t)v == IPC_PRIVATE) {
        *err = std::string(from) + " is 0, the private key, which no other process can find";
        return false;
    }
    *key = (key_t)v;
    return true;
}

std::string Errno(const std::string& what) { return what + ": " + strerror(errno); }

}  // namespace

void Complain(const std::string& what, const std::string& why) {
    fprintf(stderr, "kxshm: %s: %s\n", what.c_str(), why.c_str());
}

bool ResolveKey(const std::string& keyOption, key_t* key, std::string* err) {
    // An empty option counts as not given. A variable that is set but bad, even empty, is an error
    // and does not fall through to the default.
    if (!keyOption.empty()) return ParseKey(keyOption.c_str(), "--key", key, err);
    const char* env = getenv(c_KeyEnv);
    if (env) return ParseKey(env, c_KeyEnv, key, err);
    *key = (key_t)KX_DEFAULT_MNG_KEY;
    return true;
}

std::string KeyText(key_t key) {
    char buf[48];
    snprintf(buf, sizeof buf, "%d (0x%08x)", (int)key, (unsigned)key);
    return buf;
}

std::string ModeText(int mode) {
    char buf[8];
    snprintf(buf, sizeof buf, "%04o", mode & 0777);
    return buf;
}

KeyedSegment::~KeyedSegment() {
    if (pData) shmdt(pData);
}

namespace {

bool Stat(int shmid, size_t* size, int* mode, long* attached, std::string* err) {
    struct shmid_ds ds;
    if (shmctl(shmid, IPC_STAT, &ds) != 0) {
        *err = Errno("shmctl(IPC_STAT)");
        return false;
    }
    *size = ds.shm_segsz;
    *mode = ds.shm_perm.mode & 0777;
    *attached = (long)ds.shm_nattch;
    return true;
}

}  // namespace

bool KeyedSegment::Open(key_t key, bool* missing, std::string* err) {
    *missing = false;
    // Size 0 without IPC_CREAT matches an existing segment of whatever size and creates none.
    int id = shmget(key, 0, 0);
    if (id < 0) {
        *missing = errno == ENOENT;
        *err = *missing ? "no segment under key " + KeyText(key) : Errno("shmget key " + KeyText(key));
        return false;
    }
    keyShm = key;
    iShmId = id;
    return Stat(id, &lSize, &iMode, &lAttached, err);
}

bool KeyedSegment::Create(key_t key, size_t size, int mode, std::string* err) {
    // Without IPC_EXCL, shmget could return a segment that already exists under the key.
    int id = shmget(key, size, IPC_CREAT | IPC_EXCL | (mode & 0777));
    if (id < 0) {
        *err = errno == EEXIST ? "key " + KeyText(key) + " is already in use by another segment"
                               : Errno("shmget key " + KeyText(key) + ", " + std::to_string(size) + " bytes");
        return false;
    }
    keyShm = key;
    iShmId = id;
    return Stat(id, &lSize, &iMode, &lAttached, err);
}

bool KeyedSegment::Attach(bool writable, std::string* err) {
    // A second call keeps the first mapping whatever writable says, so the first call decides the
    // access.
    if (pData) return true;
    void* p = shmat(iShmId, nullptr, writable ? 0 : SHM_RDONLY);
    if (p == (void*)-1) {
        *err = Errno("shmat key " + KeyText(keyShm));
        return false;
    }
    pData = (unsigned char*)p;
    return true;
}

bool RemoveKeyedSegment(key_t key, bool* missing, std::string* err) {
    *missing = false;
    int id = shmget(key, 0, 0);
    if (id < 0) {
        *missing = errno == ENOENT;
        // Nothing to remove counts as success: the result is true, *missing is set and *err stays
        // untouched.
        if (!*missing) *err = Errno("shmget key " + KeyText(key));
        return *missing;
    }
    if (shmctl(id, IPC_RMID, nullptr) != 0) {
        *err = Errno("shmctl(IPC_RMID) key " + KeyText(key));
        return false;
    }
    return true;
}

}  // namespace kxshm
