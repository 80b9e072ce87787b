// Directory lists of a publish and the write of the non-current directory face.
#include "publish_order.h"

#include <stddef.h>
#include <string.h>

#include <map>

#include "KX_SHMCOM.h"

namespace kxshm {

// Turns the directory face that queries read into a list, narrows that list to what can stay
// during a publish, and writes a list into the other face. The written face takes effect only when
// the caller stores the returned flag, so that store comes last.
DirList CurrentDirectory(const MngInfo& info) {
    DirList out;
    for (const DirectoryEntry& e : info.FaceACurrent() ? info.faceA : info.faceB) out.push_back({e.tblId, e.group});
    return out;
}

DirList StayingEntries(const DirList& current, const DirList& next, const std::set<std::string>& switching) {
    std::map<std::string, std::string> groupOf;
    for (const auto& e : next) groupOf.emplace(e.first, e.second);
    DirList out;
    for (const auto& e : current) {
        auto it = groupOf.find(e.first);
        // With T1 moving from G1 to G2, its entry stays only if G1 is not in switching.
        if ((it != groupOf.end() && it->second == e.second) || !switching.count(e.second)) out.push_back(e);
    }
    return out;
}

long WriteDirectoryFace(unsigned char* mng, const DirList& list) {
    ST_TblShmMng h;
    memcpy(&h, mng + KX_MNG_DIR_HEADER_OFS, sizeof h);
    // Any flag but 1, zero included, selects face A, so the returned flag always differs from the
    // stored one.
    bool toA = h.ShmFlg != 1;
    unsigned char* face = mng + (toA ? KX_MNG_DIR_FACE_A_OFS : KX_MNG_DIR_FACE_B_OFS);
    // Clears what a longer earlier list left behind.
    memset(face, 0, (size_t)KX_DIR_ENTRIES * sizeof(ST_TblShmDef));
    long n = 0;
    for (const auto& entry : list) {
        ST_TblShmDef e;
        memset(&e, 0, sizeof e);
        memcpy(e.TblId, entry.first.data(), entry.first.size());
        memcpy(e.ShmName, entry.second.data(), entry.second.size());
        memcpy(face + n++ * (long)sizeof e, &e, sizeof e);
    }
    size_t countOfs = toA ? offsetof(ST_TblShmMng, TblNum_A) : offsetof(ST_TblShmMng, TblNum_B);
    __atomic_store_n((long*)(mng + KX_MNG_DIR_HEADER_OFS + countOfs), n, __ATOMIC_RELEASE);
    return toA ? 1 : 2;
}

}  // namespace kxshm
