// Copies one whole published version out of shared memory, then reads each group's current face
// from the copy through the bounded view and the face checker.
#include "export_reader.h"

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <new>
#include <set>

#include "KX_SHMCOM.h"
#include "common.h"
#include "core/field_compare.h"

namespace kxshm {
namespace {

// A pattern row the publisher writes: without an index, fields 4 and 5 are "0"; the parameter
// names follow field 5 with no empty field among them.
bool PatternRestatable(const PatternInfo& p) {
    if (!p.indexed && (p.rowLenText != "0" || p.rowNumText != "0")) return false;
    return p.fieldCount == 6 + (int)p.params.size();
}

const int c_CopyTries = 5;
const long c_PauseMs = 20;  // before the second try; longer before each later one

// The current face of one group, copied out of shared memory, or why it could not be.
struct FaceCopy {
    key_t key = 0;
    int shmid = -1;
    std::unique_ptr<unsigned char[]> bytes;
    size_t size = 0;
    std::string error;
};

enum CopyResult { COPY_WHOLE, COPY_CHANGED, COPY_FAILED };

void Pause(int tries) {
    long ms = c_PauseMs * tries;
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Loads of shared memory stay on their side: the copy lies between the two reads of the flags.
void Fence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

FaceCopy CopyFace(const GroupRecord& g) {
    FaceCopy c;
    if (g.flag != 1 && g.flag != 2) return c;  // no current face: ReadGroup says so
    c.key = g.flag == 1 ? g.keyA : g.keyB;
    KeyedSegment s;
    bool missing = false;
    if (!s.Open(c.key, &missing, &c.error) || !s.Attach(false, &c.error)) return c;
    c.shmid = s.id();
    c.size = s.size();
    c.bytes.reset(new (std::nothrow) unsigned char[c.size ? c.size : 1]);
    if (!c.bytes) {
        c.error = "a copy of its " + std::to_string(c.size) + " bytes does not fit in memory";
        return c;
    }
    memcpy(c.bytes.get(), s.data(), c.size);
    return c;
}

// What a publish changes when it switches: the directory and the groups' faces and keys.
bool SameSwitches(const MngInfo& a, const MngInfo& b) {
    if (a.dirFlag != b.dirFlag || a.countA != b.countA || a.countB != b.countB || a.groups.size() != b.groups.size())
        return false;
    for (size_t g = 0; g < a.groups.size(); ++g) {
        const GroupRecord &x = a.groups[g], &y = b.groups[g];
        if (x.name != y.name || x.flag != y.flag || x.keyA != y.keyA || x.keyB != y.keyB) return false;
    }
    return true;
}

// No other process attached or detached the management segment since this one attached it (the
// kernel keeps the pid of the last to do either), and the key still leads to it and to the faces.
bool Undisturbed(const KeyedSegment& mng, const std::vector<FaceCopy>& faces) {
    struct shmid_ds ds;
    if (shmctl(mng.id(), IPC_STAT, &ds) != 0 || ds.shm_lpid != getpid() || shmget(mng.key(), 0, 0) != mng.id())
        return false;
    for (const FaceCopy& c : faces)
        if (c.shmid >= 0 && shmget(c.key, 0, 0) != c.shmid) return false;
    return true;
}

// One try: the management segment attached afresh (so that the last attach is this process's),
// its flags read, then everything the export needs copied, then the flags read again.
//
// Why agreeing flags and an undisturbed segment mean one whole version: a face (of a group or of
// the directory) is written only while it is not current, so a face current at the first read
// and written during the copy was switched away from and, if the flags agree again, back. Each
// group switches at most once in one publish, and a publish switches the directory twice only
// when groups switch in between; so either a group's flag differs, or two publishes came between,
// and the second one attached the management segment after this process did.
CopyResult CopyOnce(key_t key, MngInfo* info, std::vector<FaceCopy>* faces, int* status, std::string* err) {
    KeyedSegment mng;
    if (!AttachManagement(key, false, &mng, info, status, err)) return COPY_FAILED;
    const kxq::SegmentView live{mng.data(), mng.size()};
    Fence();
    for (const GroupRecord& g : info->groups) faces->push_back(CopyFace(g));
    Fence();
    MngInfo last;
    ReadManagement(live, &last, err);
    bool whole = SameSwitches(*info, last) && Undisturbed(mng, *faces);
    return whole ? COPY_WHOLE : COPY_CHANGED;
}

bool ReadRecords(const kxq::SegmentView& v, ExportedTable* t, std::string* err) {
    const TableInfo& ti = t->info;
    for (long n = 0; n < ti.records; ++n) {
        const unsigned char* rec = v.At(ti.def.TblDataPos + n * ti.recLen, ti.recLen);
        if (!rec) {  // the face check has already placed the data area inside the segment
            *err = "table " + ti.Id() + ": record " + std::to_string(n) + " lies outside its segment";
            return false;
        }
        std::vector<std::string> row;
        for (size_t c = 0; c < ti.columnSizes.size(); ++c) {
            long len = kxq::StoredLength(rec, ti.columnSizes[c]);
            std::string value((const char*)rec, (size_t)len);
            if (value.find('\0') != std::string::npos || value.find((char)KX_FILL_BYTE) != std::string::npos) {
                *err = "table " + ti.Id() + ": record " + std::to_string(n + 1) + ", column " + ti.columnNames[c] +
                       " holds a NUL or fill byte inside its value, which no data file can give";
                return false;
            }
            row.push_back(std::move(value));
            rec += ti.columnSizes[c];
        }
        t->rows.push_back(std::move(row));
    }
    return true;
}

bool ReadGroup(const GroupRecord& g, const FaceCopy& copy, ExportedGroup* out, std::string* err) {
    out->record = g;
    if (g.flag != 1 && g.flag != 2) {
        *err = "group " + g.name + " has no current face (flag " + std::to_string(g.flag) + ")";
        return false;
    }
    out->face = g.flag == 1 ? 'A' : 'B';
    const std::string where = "group " + g.name + " face " + out->face + ": ";
    if (!copy.bytes) {
        *err = where + copy.error;
        return false;
    }
    kxq::SegmentView v{copy.bytes.get(), copy.size};
    FaceInfo face;
    std::vector<std::string> faults;
    CheckFace(v, &face, &faults);
    if (!faults.empty()) {
        *err = where + faults[0] + (faults.size() > 1 ? " (and " + std::to_string(faults.size() - 1) + " more)" : "");
        return false;
    }
    for (const TableInfo& ti : face.tables) {
        ExportedTable t;
        t.info = ti;
        if (ti.No().empty()) {
            *err = where + "table " + ti.Id() + " has an empty table number and counts as absent";
            return false;
        }
        for (const PatternInfo& p : ti.patterns) {
            if (!PatternRestatable(p)) {
                *err = where + "table " + ti.Id() + ": pattern " + p.name +
                       " has stored fields that a manifest cannot give";
                return false;
            }
        }
        if (!ReadRecords(v, &t, err)) {
            *err = where + *err;
            return false;
        }
        out->tables.push_back(std::move(t));
    }
    return true;
}

// The groups of info that make up the published set, read from their copied faces.
bool ReadPublishedGroups(const MngInfo& info, const std::vector<FaceCopy>& faces, std::vector<ExportedGroup>* out,
                         std::string* err) {
    std::set<std::string> named;
    for (const DirectoryEntry& e : info.FaceACurrent() ? info.faceA : info.faceB) named.insert(e.group);
    for (size_t i = 0; i < info.groups.size(); ++i) {
        const GroupRecord& g = info.groups[i];
        ExportedGroup eg;
        if (named.count(g.name)) {
            if (!ReadGroup(g, faces[i], &eg, err)) return false;
        } else {
            std::string ignored;
            if (!ReadGroup(g, faces[i], &eg, &ignored) || !eg.tables.empty()) continue;
        }
        out->push_back(std::move(eg));
    }
    // A grown group goes back to its manifest name, unless another group of the set holds it.
    std::map<std::string, int> uses;
    for (ExportedGroup& eg : *out) {
        std::string grown = GrownGroupName(eg.record.name);
        eg.name = grown.empty() ? eg.record.name : grown;
        ++uses[eg.name];
    }
    for (ExportedGroup& eg : *out)
        if (uses[eg.name] > 1) eg.name = eg.record.name;
    return true;
}

}  // namespace

int ReadPublishedSet(key_t key, MngInfo* info, std::vector<ExportedGroup>* out, std::string* err) {
    for (int i = 0; i < c_CopyTries; ++i) {
        if (i > 0) Pause(i);
        std::vector<FaceCopy> faces;
        *info = MngInfo();
        int status = KX_EXIT_OK;
        CopyResult r = CopyOnce(key, info, &faces, &status, err);
        if (r == COPY_FAILED) return status;
        if (r == COPY_CHANGED) continue;
        out->clear();
        if (ReadPublishedGroups(*info, faces, out, err)) return KX_EXIT_OK;
        *err += "; nothing exported";
        return KX_EXIT_FAILED;
    }
    *err = "the published tables kept changing while they were read (" + std::to_string(c_CopyTries) +
           " tries: a publish switched faces, or another process attached or left the management segment); "
           "nothing exported";
    return KX_EXIT_FAILED;
}

}  // namespace kxshm
