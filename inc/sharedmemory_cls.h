// CLSSharedMemory: one System V shared-memory segment named by its key.
//
// Thread safety: the class takes no lock; one object is used by one thread at a time (the query
// module serialises its objects with its own locks). Different objects may be used concurrently.
//
// The object is attached exactly when its attach address is not null. While attached its key cannot
// change and no further create or open happens. Only a failed lookup (shmget) is recorded in the
// error number and message; a later success keeps them. A failed attach (shmat) yields null and
// leaves the object not attached, with errno and a message recorded as for a lookup.
#ifndef SHAREDMEMORY_CLS_H
#define SHAREDMEMORY_CLS_H

#include <sys/types.h>

#include "KX_DEF.h"

class KX_EXPORT CLSSharedMemory {
public:
    // Every member 0, null or FALSE; the message empty.
    CLSSharedMemory();
    // Detaches the segment if attached; the segment itself is never removed.
    ~CLSSharedMemory();

    // TRUE when attached.
    BOOL checkSharedMemory();
    // Stores the key when not attached (TRUE); FALSE and no change when attached.
    BOOL SetSharedMemoryID(key_t inputSharedMemoryID);
    // Stores the write-lock key when not attached (TRUE); FALSE when attached.
    BOOL SetLockMutexID(key_t inputLockMutexID);

    // Creates the segment (IPC_CREAT, mode 0666) if needed and attaches it read-write. Null when the
    // key is not positive, when attached, when a lock key is set without a lock handle (nothing
    // recorded), or when shmget/shmat fails (recorded).
    void* CreateSheredMemory(long memSize);
    void* CreateSheredMemory(key_t inputSharedMemoryID, long memSize);
    // Looks up an existing segment asking for read permission and attaches it read-only. Null when
    // attached (nothing recorded) or when shmget/shmat fails (recorded).
    void* OpenSheredMemory();
    void* OpenSheredMemory(key_t inputSharedMemoryID);
    // As OpenSheredMemory, but asks for read and write permission and attaches read-write.
    void* OpenWriteSheredMemory();
    void* OpenWriteSheredMemory(key_t inputSharedMemoryID);
    // Detaches if attached; keys and the segment identifier stay.
    void CloseSheredMemory();

    // No write lock is provided: these do nothing and return TRUE.
    BOOL WriteSheredMemoryStart();
    BOOL WriteSheredMemoryEnd();
    BOOL WriteSheredMemoryCheck();

    // errno of the last failed lookup or attach (0 if none).
    int getErrorNo();
    // Message of the last failed lookup or attach ("" if none); owned by the object.
    const char* getErrorMsg();
    // Segment identifier of the last lookup (-1 after a failed one, 0 before any).
    int getSharedMemory();

private:
    int iSharedMemory;
    int iLockMutex;
    key_t keySharedMemoryID;
    key_t keyLockMutexID;
    [[maybe_unused]] long lSize;  // set only by the constructor
    void* pData;
    [[maybe_unused]] BOOL blMutexFlg;  // set only by the constructor
    int iErrorNo;
    char cErrorMsg[256];
};

#endif  // SHAREDMEMORY_CLS_H
