// CLSSharedMemory: looks up or creates one System V segment by key and attaches it.
//
// The query module only opens segments, and asks for read permission and a read-only attachment, so
// a reader can never write into a segment the loader owns. Create and write-open attach read-write.
#include "sharedmemory_cls.h"

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace {

const char c_CreateText[] = "CreateSheredMemory実行時にshmgetにてエラー検出";
const char c_OpenText[] = "OpenSheredMemory実行時にshmgetにてエラー検出";
const char c_OpenWriteText[] = "OpenWriteSheredMemory実行時にshmgetにてエラー検出";
const char c_CreateAttachText[] = "CreateSheredMemory実行時にshmatにてエラー検出";
const char c_OpenAttachText[] = "OpenSheredMemory実行時にshmatにてエラー検出";
const char c_OpenWriteAttachText[] = "OpenWriteSheredMemory実行時にshmatにてエラー検出";

const int c_CreateFlags = IPC_CREAT | 0666;  // 01666: create if absent, read-write for all
const int c_ReadFlags = 0444;                // look up only, read permission
const int c_WriteFlags = 0666;               // look up only, read and write permission

}  // namespace

CLSSharedMemory::CLSSharedMemory()
    : iSharedMemory(0),
      iLockMutex(0),
      keySharedMemoryID(0),
      keyLockMutexID(0),
      lSize(0),
      pData(nullptr),
      blMutexFlg(FALSE),
      iErrorNo(0) {
    cErrorMsg[0] = '\0';
}

CLSSharedMemory::~CLSSharedMemory() { CloseSheredMemory(); }

BOOL CLSSharedMemory::checkSharedMemory() { return pData != nullptr ? TRUE : FALSE; }

BOOL CLSSharedMemory::SetSharedMemoryID(key_t inputSharedMemoryID) {
    if (checkSharedMemory()) return FALSE;
    keySharedMemoryID = inputSharedMemoryID;
    return TRUE;
}

BOOL CLSSharedMemory::SetLockMutexID(key_t inputLockMutexID) {
    if (checkSharedMemory()) return FALSE;
    keyLockMutexID = inputLockMutexID;
    return TRUE;
}

namespace {

// What one lookup-and-attach asks of the system, and the texts it records on failure.
struct AttachRequest {
    size_t lSize;          // shmget size (0 for a lookup of an existing segment)
    int iGetFlags;         // shmget flags
    int iAtFlags;          // shmat flags
    const char* cGetText;  // recorded when shmget fails
    const char* cAtText;   // recorded when shmat fails
};

// Records a failure: errno and the method's fixed text (only the text and its terminator).
void Record(int* piErrorNo, char* cErrorMsg, const char* cText) {
    *piErrorNo = errno;
    memcpy(cErrorMsg, cText, strlen(cText) + 1);
}

// Looks the segment up, storing its identifier (-1 on failure), then attaches it. Null on failure,
// with errno and the matching text recorded.
void* LookupAndAttach(key_t key, const AttachRequest& r, int* piSharedMemory, int* piErrorNo, char* cErrorMsg) {
    *piSharedMemory = shmget(key, r.lSize, r.iGetFlags);
    if (*piSharedMemory == -1) {
        Record(piErrorNo, cErrorMsg, r.cGetText);
        return nullptr;
    }
    void* p = shmat(*piSharedMemory, nullptr, r.iAtFlags);
    if (p == (void*)-1) {
        Record(piErrorNo, cErrorMsg, r.cAtText);
        return nullptr;
    }
    return p;
}

}  // namespace

void* CLSSharedMemory::CreateSheredMemory(long memSize) {
    if (keySharedMemoryID <= 0) return nullptr;
    if (checkSharedMemory()) return nullptr;
    if (keyLockMutexID > 0 && iLockMutex <= 0) return nullptr;  // no write-lock handle is ever held
    AttachRequest r = {(size_t)memSize, c_CreateFlags, 0, c_CreateText, c_CreateAttachText};
    pData = LookupAndAttach(keySharedMemoryID, r, &iSharedMemory, &iErrorNo, cErrorMsg);
    return pData;
}

void* CLSSharedMemory::CreateSheredMemory(key_t inputSharedMemoryID, long memSize) {
    SetSharedMemoryID(inputSharedMemoryID);
    return CreateSheredMemory(memSize);
}

void* CLSSharedMemory::OpenSheredMemory() {
    if (pData != nullptr) return nullptr;
    AttachRequest r = {0, c_ReadFlags, SHM_RDONLY, c_OpenText, c_OpenAttachText};
    pData = LookupAndAttach(keySharedMemoryID, r, &iSharedMemory, &iErrorNo, cErrorMsg);
    return pData;
}

void* CLSSharedMemory::OpenSheredMemory(key_t inputSharedMemoryID) {
    if (!SetSharedMemoryID(inputSharedMemoryID)) return nullptr;
    return OpenSheredMemory();
}

void* CLSSharedMemory::OpenWriteSheredMemory() {
    if (checkSharedMemory()) return nullptr;
    AttachRequest r = {0, c_WriteFlags, 0, c_OpenWriteText, c_OpenWriteAttachText};
    pData = LookupAndAttach(keySharedMemoryID, r, &iSharedMemory, &iErrorNo, cErrorMsg);
    return pData;
}

void* CLSSharedMemory::OpenWriteSheredMemory(key_t inputSharedMemoryID) {
    if (!SetSharedMemoryID(inputSharedMemoryID)) return nullptr;
    return OpenWriteSheredMemory();
}

void CLSSharedMemory::CloseSheredMemory() {
    if (pData == nullptr) return;
    shmdt(pData);
    pData = nullptr;
}

BOOL CLSSharedMemory::WriteSheredMemoryStart() { return TRUE; }
BOOL CLSSharedMemory::WriteSheredMemoryEnd() { return TRUE; }
BOOL CLSSharedMemory::WriteSheredMemoryCheck() { return TRUE; }

int CLSSharedMemory::getErrorNo() { return iErrorNo; }
const char* CLSSharedMemory::getErrorMsg() { return cErrorMsg; }
int CLSSharedMemory::getSharedMemory() { return iSharedMemory; }
