// Reads the records of the management segment at their fixed offsets.
#include "mng_view.h"

#include <string.h>

#include "KX_SHMCOM.h"
#include "common.h"

namespace kxshm {

// Scans in stored order, so a duplicate name resolves to the lower position. The pointer refers
// into groups and stays valid only while that vector is unchanged.
const GroupRecord* MngInfo::Group(const std::string& name) const {
    for (const GroupRecord& g : groups)
        if (g.name == name) return &g;
    return nullptr;
}

// Splits at the last '~' and accepts only digits after it: "A~2" gives "A" and "A~2~3" gives
// "A~2", while "~2", "A~" and "A~2x" give an empty string.
std::string GrownGroupName(const std::string& stored) {
    size_t tilde = stored.rfind('~');
    if (tilde == std::string::npos || tilde == 0 || tilde + 1 == stored.size()) return "";
    for (size_t i = tilde + 1; i < stored.size(); ++i)
        if (stored[i] < '0' || stored[i] > '9') return "";
    return stored.substr(0, tilde);
}

namespace {

// Reads at most width bytes, so a field without a NUL is taken whole. It only ever clears
// *terminated, which lets one flag cover several fields; the caller must start it as true.
std::string Text(const char* field, size_t width, bool* terminated) {
    size_t l = strnlen(field, width);
    if (l == width) *terminated = false;
    return std::string(field, l);
}

std::vector<DirectoryEntry> Face(const unsigned char* base, long count) {
    std::vector<DirectoryEntry> out;
    // The count comes from shared memory, so it is capped before it sizes the walk. A negative
    // count runs no iteration and gives an empty face.
    if (count > KX_DIR_ENTRIES) count = KX_DIR_ENTRIES;
    for (long x = 0; x < count; ++x) {
        ST_TblShmDef e;
        memcpy(&e, base + x * (long)sizeof e, sizeof e);
        DirectoryEntry d;
        d.tblId = Text(e.TblId, sizeof e.TblId, &d.terminated);
        d.group = Text(e.ShmName, sizeof e.ShmName, &d.terminated);
        out.push_back(d);
    }
    return out;
}

}  // namespace

bool ReadManagement(const kxq::SegmentView& v, MngInfo* out, std::string* err) {
    // This one check covers the fixed offsets read below. Face works on the raw base pointer and
    // has no bounds check of its own, so it must stay ahead of those calls.
    if (!v.Contains(0, KX_MNG_LAYOUT_END)) {
        *err = "segment of " + std::to_string(v.lSize) + " bytes is smaller than the management layout (" +
               std::to_string(KX_MNG_LAYOUT_END) + " bytes)";
        return false;
    }
    v.Read(KX_MNG_TRACE_LEVEL_OFS, &out->traceLevel);
    for (int i = 0; i < KX_GROUP_PLACES; ++i) {
        ST_ShmDef d;
        v.Read(KX_MNG_GROUP_LIST_OFS + i * (long)sizeof d, &d);
        if (d.ShmName[0] == 0) break;
        // The place at index KX_GROUP_MAX is looked at only to learn whether it is used; its
        // record is not added to groups.
        if (i == KX_GROUP_MAX) {
            out->lastPlaceUsed = true;
            break;
        }
        GroupRecord g;
        g.position = i;
        g.name = Text(d.ShmName, sizeof d.ShmName, &g.nameTerminated);
        g.flag = d.ShmFlg;
        g.keyA = d.ShmID_A;
        g.keyB = d.ShmID_B;
        g.length = d.ShmLength;
        out->groups.push_back(g);
    }
    ST_TblShmMng h;
    v.Read(KX_MNG_DIR_HEADER_OFS, &h);
    out->dirFlag = h.ShmFlg;
    out->countA = h.TblNum_A;
    out->countB = h.TblNum_B;
    out->faceA = Face(v.pBase + KX_MNG_DIR_FACE_A_OFS, h.TblNum_A);
    out->faceB = Face(v.pBase + KX_MNG_DIR_FACE_B_OFS, h.TblNum_B);
    return true;
}

// On success *status is left as it was. A missing segment gets its own status, while failures to
// open, attach or read share KX_EXIT_FAILED.
bool AttachManagement(key_t key, bool writable, KeyedSegment* mng, MngInfo* info, int* status, std::string* err) {
    bool missing = false;
    if (!mng->Open(key, &missing, err)) {
        if (missing) *err = "no management segment under key " + KeyText(key);
        *status = missing ? KX_EXIT_NOT_FOUND : KX_EXIT_FAILED;
        return false;
    }
    bool ok = mng->Attach(writable, err);
    if (ok) ok = ReadManagement(kxq::SegmentView{mng->data(), mng->size()}, info, err);
    if (!ok) {
        *err = "management segment " + KeyText(key) + ": " + *err;
        *status = KX_EXIT_FAILED;
    }
    return ok;
}

bool OpenPublished(const char* what, key_t key, bool writable, KeyedSegment* mng, MngInfo* info, int* status) {
    std::string err;
    if (AttachManagement(key, writable, mng, info, status, &err)) return true;
    Complain(what, err);
    return false;
}

}  // namespace kxshm
