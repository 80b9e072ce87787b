// Writes the records of the management segment at their fixed offsets.
#include "mng_image.h"

#include <string.h>

#include "KX_SHMCOM.h"

namespace kxw {
namespace {

// Turns the group list, the table directory and the trace level into fixed-size records at fixed
// offsets of a byte area. Each list has its counts and text lengths checked before its first byte
// is written, and the copying steps rely on that. WriteManagement runs the three writers on a
// zeroed scratch area and copies it to the target only on success.
bool Fits(const std::string& text, size_t width, const char* what, std::string* err) {
    // Strictly shorter, so the zeroed record keeps a zero byte after the text: a width of 32 takes
    // at most 31 bytes.
    if (text.size() < width) return true;
    *err = std::string(what) + " longer than " + std::to_string(width - 1) + " bytes: " + text;
    return false;
}

bool CheckFace(const std::vector<DirEntry>& face, const char* name, std::string* err) {
    if (face.size() > (size_t)KX_DIR_ENTRIES) {
        *err = std::string("directory face ") + name + " has more than 4096 entries";
        return false;
    }
    for (const DirEntry& e : face)
        if (!Fits(e.tblId, sizeof(ST_TblShmDef::TblId), "TblId", err) ||
            !Fits(e.group, sizeof(ST_TblShmDef::ShmName), "ShmName", err))
            return false;
    return true;
}

// Copies without bounds checks, so CheckFace must have accepted the face first. Clearing all
// places beforehand removes entries left by a longer earlier face.
void PutFace(unsigned char* at, const std::vector<DirEntry>& face) {
    memset(at, 0, (size_t)KX_DIR_ENTRIES * sizeof(ST_TblShmDef));
    for (size_t x = 0; x < face.size(); ++x) {
        ST_TblShmDef e;
        memset(&e, 0, sizeof e);
        memcpy(e.TblId, face[x].tblId.data(), face[x].tblId.size());
        memcpy(e.ShmName, face[x].group.data(), face[x].group.size());
        memcpy(at + x * sizeof e, &e, sizeof e);
    }
}

}  // namespace

void WriteTraceLevel(unsigned char* mng, long level) { memcpy(mng + KX_MNG_TRACE_LEVEL_OFS, &level, sizeof level); }

bool WriteGroups(unsigned char* mng, const std::vector<Group>& groups, std::string* err) {
    if (groups.size() > (size_t)KX_GROUP_PLACES) {
        *err = "more than 101 group records";
        return false;
    }
    for (const Group& g : groups)
        if (!Fits(g.name, sizeof(ST_ShmDef::ShmName), "ShmName", err)) return false;
    unsigned char* list = mng + KX_MNG_GROUP_LIST_OFS;
    memset(list, 0, (size_t)KX_GROUP_PLACES * sizeof(ST_ShmDef));
    for (size_t i = 0; i < groups.size(); ++i) {
        ST_ShmDef d;
        memset(&d, 0, sizeof d);
        memcpy(d.ShmName, groups[i].name.data(), groups[i].name.size());
        d.ShmFlg = groups[i].flag;
        d.ShmID_A = groups[i].keyA;
        d.ShmID_B = groups[i].keyB;
        d.ShmLength = groups[i].length;
        memcpy(list + i * sizeof d, &d, sizeof d);
    }
    return true;
}

bool WriteDirectory(unsigned char* mng, const Directory& dir, std::string* err) {
    if (!CheckFace(dir.faceA, "A", err) || !CheckFace(dir.faceB, "B", err)) return false;
    ST_TblShmMng h;
    h.ShmFlg = dir.flag;
    // A given count replaces only the stored number: with three entries and countA of 5, the
    // header says 5 while three records are written and the rest stay zero.
    h.TblNum_A = dir.countA ? *dir.countA : (long)dir.faceA.size();
    h.TblNum_B = dir.countB ? *dir.countB : (long)dir.faceB.size();
    memcpy(mng + KX_MNG_DIR_HEADER_OFS, &h, sizeof h);
    PutFace(mng + KX_MNG_DIR_FACE_A_OFS, dir.faceA);
    PutFace(mng + KX_MNG_DIR_FACE_B_OFS, dir.faceB);
    return true;
}

bool WriteManagement(unsigned char* mng, const Management& m, std::string* err) {
    // Check everything first so that a refusal writes nothing.
    std::vector<unsigned char> scratch((size_t)KX_MNG_LAYOUT_END, 0);
    if (!WriteGroups(scratch.data(), m.groups, err) || !WriteDirectory(scratch.data(), m.directory, err)) return false;
    WriteTraceLevel(scratch.data(), m.traceLevel);
    // Copies the whole layout, so bytes between the records become zero in the target too.
    memcpy(mng, scratch.data(), scratch.size());
    return true;
}

// On failure out still has its full size but holds only zeros.
bool BuildManagementImage(const Management& m, std::vector<unsigned char>* out, std::string* err) {
    out->assign((size_t)KX_MNG_LAYOUT_END, 0);
    return WriteManagement(out->data(), m, err);
}

}  // namespace kxw
