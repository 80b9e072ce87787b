// Table id -> memory group -> face: the data segment the rest of the query reads.
//
// The directory flag tells 1 (face A) from every other value (face B); the group flag knows only 1
// and 2, and any other value refuses the query (-14) before a slot is claimed. A group's faces are
// attached on its first query under lock 2 and kept; a face whose attach failed is tried again by
// the next query of the group, without touching the face that did attach. A group whose faces are
// both attached is resolved without any lock.
#include <string.h>

#include "core/bounded_text.h"
#include "query/call_log.h"
#include "query/module_state.h"
#include "query/query_call.h"
#include "query/scoped_lock.h"
#include "query/segment_trust.h"
#include "sharedmemory_cls.h"

extern CLSSharedMemory shmAcPtPtr_A[KX_GROUP_MAX];
extern CLSSharedMemory shmAcPtPtr_B[KX_GROUP_MAX];

namespace kxq {
namespace {

const size_t c_NameSize = sizeof(((ST_ShmDef*)0)->ShmName);
const size_t c_IdSize = sizeof(((ST_TblShmDef*)0)->TblId);

// An attach address as published by AttachMissingFaces (acquire: its size was stored before it).
inline unsigned char* FaceBase(const FaceAttach& f) { return __atomic_load_n(&f.pBase, __ATOMIC_ACQUIRE); }
inline bool BothFacesAttached(int i) { return FaceBase(c_SHMBaseArray_A[i]) && FaceBase(c_SHMBaseArray_B[i]); }

// Looks row 1 up in the current directory face; copies the group name into szGroup.
bool FindDirectoryEntry(const QueryCall& q, char (&szGroup)[32]) {
    const ST_TblShmMng* pHeader = (const ST_TblShmMng*)(c_ShmMngPtr + KX_MNG_DIR_HEADER_OFS);
    // Acquire: the loader fills a directory face before it switches the flag to it.
    long lFlag = __atomic_load_n(&pHeader->ShmFlg, __ATOMIC_ACQUIRE);
    // Only the chosen face's count is read: the other may be being rewritten by the loader (a
    // conditional of the two fields lets the compiler load both).
    const long* pCount = lFlag == 1 ? &pHeader->TblNum_A : &pHeader->TblNum_B;
    long lCount = *pCount;
    const ST_TblShmDef* pFace =
        (const ST_TblShmDef*)(c_ShmMngPtr + (lFlag == 1 ? KX_MNG_DIR_FACE_A_OFS : KX_MNG_DIR_FACE_B_OFS));
    if (lCount > KX_DIR_ENTRIES) lCount = KX_DIR_ENTRIES;
    const FieldMatcher id(q.Prm[1], q.lTblIdLen, c_IdSize);
    for (long x = 0; x < lCount; x++) {
        if (id.Matches(pFace[x].TblId)) {
            CopyText(szGroup, sizeof szGroup, pFace[x].ShmName, c_NameSize);
            return true;
        }
    }
    return false;
}

// Attaches whichever face of group position i is not attached yet (lock 2 held). The size is
// stored before the address, which is published with a release store: a query that finds both
// addresses set reads the entries without the lock.
void AttachMissingFaces(const CallIdentity& id, int i, const ST_ShmDef& rec) {
    FaceAttach* pFaces[2] = {&c_SHMBaseArray_A[i], &c_SHMBaseArray_B[i]};
    CLSSharedMemory* pObjects[2] = {&shmAcPtPtr_A[i], &shmAcPtPtr_B[i]};
    key_t keys[2] = {rec.ShmID_A, rec.ShmID_B};
    for (int f = 0; f < 2; f++) {
        if (FaceBase(*pFaces[f])) continue;
        unsigned char* p = (unsigned char*)pObjects[f]->OpenSheredMemory(keys[f]);
        if (p && !AcceptAttachedSegment(id, *pObjects[f], keys[f])) p = nullptr;
        if (p) pFaces[f]->lSize = AttachedSegmentSize(pObjects[f]->getSharedMemory());
        __atomic_store_n(&pFaces[f]->pBase, p, __ATOMIC_RELEASE);
    }
}

// Attaches on first use and chooses the face; 0, -10 or -14 (with lock 2 released on every path).
// Once both faces of a group are attached their entries never change, so lock 2 is taken only while
// a face is missing; otherwise the step keeps only the lock's error lines, should the lock call fail.
int ChooseFace(QueryCall& q, int i, const char* szGroup) {
    const ST_ShmDef& rec = s_ShmDefBase[i];
    ScopedLock lock(q.id, LOCK_ATTACH, !BothFacesAttached(i));
    CallLog(q.id, 4, "KX_SHM0011 共有メモリ管理テーブル検索 c_SHMBaseArray[%d]=[%lx]", i,
            (unsigned long)FaceBase(c_SHMBaseArray_A[i]));
    if (!BothFacesAttached(i)) {
        AttachMissingFaces(q.id, i, rec);
        CallLog(q.id, 4, "KX_SHM0011 共有メモリグループアドレス取得 **** s_ShmDef[%d].ShmName=[%s]", i, szGroup);
    }
    if (!BothFacesAttached(i)) {
        CallLog(q.id, 0, "KX_SHM0011 共有メモリ取得エラー [%s]****", szGroup);
        return -10;
    }
    // Acquire: the loader fills a face before it switches the flag to it, and the query reads the
    // face it chose here.
    long lFlag = __atomic_load_n(&rec.ShmFlg, __ATOMIC_ACQUIRE);
    const FaceAttach* pChosen = nullptr;
    if (lFlag == 1) pChosen = q.bBackFace ? &c_SHMBaseArray_B[i] : &c_SHMBaseArray_A[i];
    if (lFlag == 2) pChosen = q.bBackFace ? &c_SHMBaseArray_A[i] : &c_SHMBaseArray_B[i];
    if (pChosen) {
        q.data.pBase = FaceBase(*pChosen);
        q.data.lSize = pChosen->lSize;
    }
    lock.Release();
    CallLog(q.id, 4, "KX_SHM0011 メモリグループ(ShmName)=%s 面フラグ(s_ShmDef->ShmFlg)=%d", szGroup, (int)lFlag);
    if (!pChosen) {
        CallLog(q.id, 0, "KX_SHM0011 共有メモリ面フラグ不正 [%s] ShmFlg=%ld ****", szGroup, lFlag);
        return -14;
    }
    return 0;
}

}  // namespace

int ResolveGroup(QueryCall& q) {
    char szGroup[32];
    if (!FindDirectoryEntry(q, szGroup)) {
        CallLog(q.id, 0, "TblId = [%.256s] 不正1!!", q.Prm[1]);
        return -12;
    }
    CallLog(q.id, 4, "KX_SHM0011 共有メモリ管理テーブル検索 **** START ****");
    for (int i = 0; i < KX_GROUP_MAX && s_ShmDefBase[i].ShmName[0]; i++) {
        CallLog(q.id, 4, "KX_SHM0011 共有メモリ管理テーブル検索 s_ShmDef[%d].ShmName=[%.32s] ShmName=[%s]", i,
                s_ShmDefBase[i].ShmName, szGroup);
        if (!TextEquals(s_ShmDefBase[i].ShmName, c_NameSize, szGroup, sizeof szGroup)) continue;
        int rc = ChooseFace(q, i, szGroup);
        if (rc != 0) return rc;
        CallLog(q.id, 4, "KX_SHM0011 共有メモリ管理テーブル検索 ****  END  ****");
        return 0;
    }
    CallLog(q.id, 0, "KX_SHM0011 共有メモリ論理エラー [%s] ****", szGroup);
    return -13;
}

}  // namespace kxq
