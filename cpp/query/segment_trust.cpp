// The owner check on attached segments: the setting "KX_SegmentOwners" and the refusal line.
#include "query/segment_trust.h"

#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include "query/call_log.h"

namespace kxq {
namespace {

const char c_OwnersVariable[] = "KX_SegmentOwners";
const size_t c_EntrySize = 256;        // longer entries name no user
const size_t c_PasswdBufSize = 16384;  // room for one user database entry

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsNumber(const char* p) {
    if (!*p) return false;
    for (; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

// The user id an entry names: digits are a user id, anything else a user name looked up in the
// user database. False when it names no user.
bool EntryUid(const char* cEntry, uid_t* pUid) {
    if (IsNumber(cEntry)) {
        char* pEnd = nullptr;
        unsigned long ul = strtoul(cEntry, &pEnd, 10);
        if (ul > (uid_t)-1 - 1) return false;  // (uid_t)-1 is no user
        *pUid = (uid_t)ul;
        return true;
    }
    char* pBuf = (char*)malloc(c_PasswdBufSize);
    if (!pBuf) return false;
    struct passwd pw, *pFound = nullptr;
    bool bFound = getpwnam_r(cEntry, &pw, pBuf, c_PasswdBufSize, &pFound) == 0 && pFound != nullptr;
    if (bFound) *pUid = pw.pw_uid;
    free(pBuf);
    return bFound;
}

// True when any entry of the list names uid.
bool ListNames(const char* cList, uid_t uid) {
    const char* p = cList;
    while (*p) {
        const char* pEnd = strchr(p, ',');
        if (!pEnd) pEnd = p + strlen(p);
        const char* pFirst = p;
        const char* pLast = pEnd;
        while (pFirst < pLast && IsBlank(*pFirst)) ++pFirst;
        while (pLast > pFirst && IsBlank(pLast[-1])) --pLast;
        size_t n = (size_t)(pLast - pFirst);
        if (n > 0 && n < c_EntrySize) {
            char szEntry[c_EntrySize];
            memcpy(szEntry, pFirst, n);
            szEntry[n] = 0;
            uid_t entryUid;
            if (EntryUid(szEntry, &entryUid) && entryUid == uid) return true;
        }
        p = *pEnd ? pEnd + 1 : pEnd;
    }
    return false;
}

// True when the value turns the check on: anything but blanks and commas.
bool CheckIsOn(const char* cOwners) {
    if (!cOwners) return false;
    for (const char* p = cOwners; *p; ++p)
        if (!IsBlank(*p) && *p != ',') return true;
    return false;
}

// "name(uid)", or the number alone when the user database has no entry for it.
void DescribeUser(uid_t uid, char* pOut, size_t size) {
    char* pBuf = (char*)malloc(c_PasswdBufSize);
    struct passwd pw, *pFound = nullptr;
    if (pBuf && getpwuid_r(uid, &pw, pBuf, c_PasswdBufSize, &pFound) == 0 && pFound != nullptr)
        snprintf(pOut, size, "%.64s(%u)", pw.pw_name, (unsigned)uid);
    else
        snprintf(pOut, size, "%u", (unsigned)uid);
    free(pBuf);
}

}  // namespace

bool OwnersAccept(const char* cOwners, const struct ipc_perm& perm) {
    if (!CheckIsOn(cOwners)) return true;
    if ((perm.mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return ListNames(cOwners, perm.uid) && ListNames(cOwners, perm.cuid);
}

bool AcceptAttachedSegment(const CallIdentity& id, CLSSharedMemory& obj, key_t key) {
    const char* cOwners = getenv(c_OwnersVariable);
    if (!CheckIsOn(cOwners)) return true;
    struct shmid_ds ds;
    // The permissions of the segment actually attached (its id), not of whatever holds the key now.
    const bool bKnown = shmctl(obj.getSharedMemory(), IPC_STAT, &ds) == 0;
    if (bKnown && OwnersAccept(cOwners, ds.shm_perm)) return true;
    obj.CloseSheredMemory();
    if (!bKnown) {
        CallLog(id, 0, "KX_SHM0011 共有メモリ所有者不正 **** ID = ( %d ) 所有者を取得できない", (int)key);
        return false;
    }
    char szOwner[96], szCreator[96];
    DescribeUser(ds.shm_perm.uid, szOwner, sizeof szOwner);
    DescribeUser(ds.shm_perm.cuid, szCreator, sizeof szCreator);
    CallLog(id, 0, "KX_SHM0011 共有メモリ所有者不正 **** ID = ( %d ) owner=%s creator=%s mode=%04o", (int)key, szOwner,
            szCreator, (unsigned)(ds.shm_perm.mode & 07777));
    return false;
}

}  // namespace kxq
