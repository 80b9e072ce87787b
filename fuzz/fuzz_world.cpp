// The fuzz targets' world: segments under this process's private keys, published once, attached by
// the library on the world's first queries and then marked for removal.
#include "fuzz_world.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "KX_SHM0011.h"
#include "KX_SHMCOM.h"
#include "compatible_function.h"
#include "query/call_log.h"
#include "query/module_state.h"
#include "query/result_slots.h"

// Every attach of this process lands between two inaccessible pages, so a read that leaves a
// segment by even one byte faults at once instead of reading a neighbouring mapping. The library is
// linked into the same executable, so its attaches come here too. Segment sizes are whole pages.
extern "C" void* shmat(int shmid, const void* shmaddr, int shmflg) {
    // Guard pages need page-aligned borders, so the sizes below are counted in pages of the
    // running system.
    const long c_Page = sysconf(_SC_PAGESIZE);
    struct shmid_ds ds;
    // A call that names its own address, or an id shmctl cannot look up, goes to the kernel
    // unchanged, so the caller gets the kernel's own answer and no guard pages.
    if (shmaddr != nullptr || shmctl(shmid, IPC_STAT, &ds) != 0)
        return (void*)syscall(SYS_shmat, shmid, shmaddr, shmflg);
    // Rounds up to whole pages: with pages of 4096 bytes, a face of 65536 bytes takes 16 pages and
    // the reservation below takes 18.
    size_t len = (ds.shm_segsz + (size_t)c_Page - 1) / (size_t)c_Page * (size_t)c_Page;
    // Reserving the segment and both guards in one mapping keeps other mappings from landing next
    // to the segment. PROT_NONE makes each access to it fault.
    void* area = mmap(nullptr, len + 2 * (size_t)c_Page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return (void*)syscall(SYS_shmat, shmid, shmaddr, shmflg);
    void* at = (char*)area + c_Page;
    // SHM_REMAP is needed because the target range is already mapped by the reservation; without
    // it the kernel refuses the attach. Only the middle pages are replaced, so the first and last
    // stay inaccessible.
    void* p = (void*)syscall(SYS_shmat, shmid, at, shmflg | SHM_REMAP);
    if (p == (void*)-1) munmap(area, len + 2 * (size_t)c_Page);
    return p;
}

namespace kxf {

namespace {

void AbortOnFailure(const std::string& what) {
    fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
    abort();
}

// Ends the process when the world itself cannot be built. It bypasses g_pfnFuzzFailure, so a hook
// installed by a test does not see these failures, and callers may rely on it not returning.
[[noreturn]] void Fatal(const std::string& what) {
    fprintf(stderr, "fuzz world: %s\n", what.c_str());
    abort();
}

// Tables are scanned unless indexed is true. P_CODE and P_CODE_S below share one condition, with
// and without an index, so both ways of answering it get queried.
kxw::Pattern P(const std::string& name, const std::string& cond, std::vector<std::string> params,
               bool indexed = false) {
    return kxw::MakePattern(name, cond, std::move(params), indexed);
}

// Segment slots of the world: management, FZ face A and B, VT face A and B.
enum { SEG_MNG, SEG_FZ_A, SEG_FZ_B, SEG_VT_A, SEG_VT_B, SEG_COUNT };

}  // namespace

void (*g_pfnFuzzFailure)(const std::string& what) = AbortOnFailure;

// Returns whenever the installed hook returns. Code after a failed KXF_CHECK must therefore still
// be able to run.
void Fail(const std::string& what) { g_pfnFuzzFailure(what); }

// The rows mix the awkward cases: a duplicate code (A02), leading and trailing blanks, empty
// fields, and numbers written as 1e2, 0x10, -4 and x. One record is 4 + 8 + 8 + 6 = 26 bytes wide.
std::vector<kxw::Table> FuzzTables() {
    kxw::Table t;
    t.tblNo = "7";
    t.tblId = "FZ_T";
    t.acType = "F";
    t.textName = "fuzz table";
    t.columns = {{"CODE", 4}, {"NAME", 8}, {"PRICE", 8}, {"QTY", 6}};
    t.rows = {{"A01", "PEN", "100", "3"}, {"A02", "INK", "250.5", "12"}, {"A02", "PAD", "75", "0"},
              {"B01", "PEN", "-4", "7"},  {"B02", " CAP", "1e2", "1"},   {"C01", "INK  ", "0x10", "x"},
              {"C02", "", "", ""},        {"D01", "PEN", "999999", "5"}};
    // The seed generator patches this table by position: it expects patterns[0] to have an index
    // on CODE and the table to have four columns. Reordering the list changes what those seeds
    // damage.
    t.patterns = {
        P("P_CODE", "CODE = ?", {"code"}, true),
        P("P_CODE_S", "CODE = ?", {"code"}),
        P("P_RANGE", "PRICE@ >= ? and PRICE@ <= ?", {"lo", "hi"}),
        P("P_KEY2", "CODE = ? and NAME = ? and QTY@ > ?", {"code", "name", "qty"}, true),
        P("P_OR", "NAME = ? or CODE = ?", {"name", "code"}),
        P("P_LIT", "QTY@ > 2 and NAME != PAD", {}),
        P("P_BAD", "CODE = ? AND NAME = ?", {"code", "name"}),
        P("P_LAST", "NAME > ? and CODE = ?", {"name", "code"}, true),
    };
    kxw::Table u;
    u.tblNo = "8";
    u.tblId = "FZ_U";
    u.columns = {{"K", 2}, {"V", 5}};
    u.rows = {{"1", "one"}, {"3", "three"}, {"3", "tres"}, {"5", "five"}, {"7", "seven"}};
    u.patterns = {P("U_IDX", "K = ?", {"k"}, true), P("U_NE", "V != ? or K < ?", {"v", "k"})};
    return {t, u};
}

kxw::Table ValidTable() {
    kxw::Table t;
    t.tblNo = "9";
    t.tblId = "VT_T";
    t.columns = {{"CODE", 4}, {"NAME", 10}, {"PRICE", 8}, {"QTY", 6}, {"NOTE", 12}};
    const char* names[] = {"PEN", "INK", "PAD", "CAP", " LEAD", "PEN  "};
    const char* prices[] = {"100", "250.5", "-7", "1e2", " 42", "0x1F", "abc", ""};
    const char* notes[] = {"", "red", "blue  ", "a b c", "x"};
    // The five lists have different lengths, so values combine differently from row to row. Each
    // code is unique: row 11 gets 'A' + 1 and 11 / 3 = 3, which is B03, and row 12 gets C04 with
    // the name PEN.
    for (int i = 0; i < 40; ++i) {
        char code[8];
        snprintf(code, sizeof code, "%c%02d", 'A' + i % 5, i / 3);
        t.rows.push_back({code, names[i % 6], prices[i % 8], std::to_string(i % 9), notes[i % 5]});
    }
    // Order matters twice: Publish takes the last pattern as the rewritable row, and the seed
    // generator numbers the indexed patterns 0, 1, 2 in the order they stand here.
    t.patterns = {
        P("V_CODE", "CODE = ?", {"code"}, true),
        P("V_CODE_NAME", "CODE = ? and NAME = ?", {"code", "name"}, true),
        P("V_RANGE", "PRICE@ >= ? and PRICE@ <= ?", {"lo", "hi"}),
        P("V_OR", "NAME = ? or NOTE = ?", {"name", "note"}),
        P("V_QTY_NAME", "QTY@ > ? and NAME = ?", {"qty", "name"}, true),
        // The row a fuzz input rewrites; its room runs to the end of the face.
        P("F", "CODE = ?", {"code"}),
    };
    return t;
}

// The order is part of the input format. A seed's selector s picks blocks s, s + 4 and s + 8, so s
// = 2 runs P_CODE, P_OR and U_IDX; moving an entry changes what stored inputs do.
const std::vector<Block>& DataSegmentBlocks() {
    static const std::vector<Block> s_blocks = {
        {"", "FZ_T", "AllDataOutput"},
        {"", "FZ_T", "AllDataOutput-back"},
        {"", "FZ_T", "P_CODE", "code", "A02"},
        {"", "FZ_T", "P_CODE_S", "code", "B02"},
        {"", "FZ_T", "P_RANGE", "lo", "100", "hi", "500"},
        {"", "FZ_T", "P_KEY2", "code", "A01", "name", "PEN", "qty", "2"},
        {"", "FZ_T", "P_OR", "name", "INK", "code", "B01"},
        {"", "FZ_T", "P_LIT"},
        {"", "FZ_T", "P_BAD", "code", "A01", "name", "PEN"},
        {"", "FZ_T", "P_LAST", "name", "A", "code", "A02"},
        {"", "FZ_U", "U_IDX", "k", "3"},
        {"", "FZ_U", "U_NE", "v", "five", "k", "4"},
    };
    return s_blocks;
}

// Only the two low bits count: 0 and 1 give level 0, 2 gives 4 and 3 gives 9. A selector of 15
// thus means level 9, and its higher bits stay free for other choices.
long TraceLevelFor(uint8_t selector) {
    static const long s_levels[4] = {0, 0, 4, 9};
    return s_levels[selector & 3];
}

World& World::Get() {
    static World* const s_world = new World;  // never destroyed: the library keeps its attachments
    return *s_world;
}

// The steps depend on each other: segments first, then the environment that names them, then their
// contents, then the first queries, and removal last.
World::World() {
    // The library keeps the segments it has attached, so a query made before this point would
    // leave it looking at other memory than the world writes to.
    if (__atomic_load_n(&kxq::initFlg, __ATOMIC_ACQUIRE) != kxq::INIT_NONE)
        Fatal("the library was initialised before the fuzz world; its segments cannot be replaced");
    // Listed in the order of the SEG_ constants, which index sizes, keys, shmIds and addrs alike.
    const size_t sizes[SEG_COUNT] = {(size_t)KX_MNG_LAYOUT_END, c_DataFaceSize, c_DataFaceSize, c_ValidFaceSize,
                                     c_ValidFaceSize};
    unsigned char* addrs[SEG_COUNT];
    for (int s = 0; s < SEG_COUNT; ++s) {
        std::string err;
        if (!kxw::CreateSegment(sizes[s], 0600, &keys[s], &shmIds[s], &err)) Fatal(err);
        // This attach is the world's own way to write the segment; the library makes its attaches
        // separately during the warm-up.
        void* p = shmat(shmIds[s], nullptr, 0);
        if (p == (void*)-1) Fatal("shmat failed");
        addrs[s] = (unsigned char*)p;
    }
    mng = addrs[SEG_MNG];
    dataFaces[0] = addrs[SEG_FZ_A];
    dataFaces[1] = addrs[SEG_FZ_B];
    validFaces[0] = addrs[SEG_VT_A];
    validFaces[1] = addrs[SEG_VT_B];

    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/kx_fuzz_XXXXXX";
    if (!mkdtemp(dir)) Fatal("mkdtemp failed");
    logDir = dir;
    // KXF_LOG_PATH replaces the log file: scripts/fuzz.sh names a directory that does not exist, so
    // every line is still built in full but goes to standard output, which libFuzzer closes.
    const char* pcLog = getenv("KXF_LOG_PATH");
    logPath = pcLog ? pcLog : logDir + "/fuzz.log";
    setenv("KX_SHM1001_MEMORYID", std::to_string(keys[SEG_MNG]).c_str(), 1);
    setenv("KX_LogFileName", logPath.c_str(), 1);
    // The log has to go first, because rmdir removes only an empty directory.
    atexit([] {
        World& w = Get();
        unlink(w.logPath.c_str());
        rmdir(w.logDir.c_str());
    });
    Publish();
    WarmUp();
    // Must follow the warm-up: a segment marked for removal stays usable through existing
    // attachments, but Linux no longer finds it by its key.
    RemoveSegments();
}

void World::Publish() {
    kxw::Management m;
    m.groups = {{"FZ", 1, keys[SEG_FZ_A], keys[SEG_FZ_B], (long)c_DataFaceSize},
                {"VT", 1, keys[SEG_VT_A], keys[SEG_VT_B], (long)c_ValidFaceSize}};
    m.directory.faceA = {{"FZ_T", "FZ"}, {"FZ_U", "FZ"}, {"VT_T", "VT"}, {"NG_T", "NG"}};
    std::string err;
    if (!kxw::WriteManagement(mng, m, &err)) Fatal(err);

    std::vector<unsigned char> image;
    if (!kxw::BuildDataImage(FuzzTables(), &image, &err)) Fatal(err);
    LoadDataImage(image.data(), image.size());

    kxw::Table vt = ValidTable();
    kxw::ImageLayout layout;
    if (!kxw::BuildDataImage({vt}, &image, &err, &layout)) Fatal(err);
    // The pattern rows are copied behind the image further down, so the image may fill at most
    // half the face, 128 KiB of 256.
    if (image.size() > c_ValidFaceSize / 2) Fatal("the valid table does not leave room for the fuzz row");
    for (unsigned char* face : validFaces) memcpy(face, image.data(), image.size());
    const kxw::TableLayout& tl = layout.tables[0];
    vtRowPos = tl.patterns.back().rowPos;
    // The fuzz row is the table's last pattern row and may grow up to the end of the face: the
    // pattern area moves to the free end of the face (the rows before the fuzz row are copied
    // there), leaving the data and index areas where they are.
    long newPtnPos = (long)((image.size() + 7) & ~(size_t)7);
    // Length of the fixed pattern rows ahead of the fuzz row. vtRowPos still holds the old offset
    // here and is moved only after both faces are done.
    long before = vtRowPos - tl.ptnPos;
    for (unsigned char* face : validFaces) {
        memmove(face + newPtnPos, face + tl.ptnPos, (size_t)before);
        // The definition is copied out, changed in one field and copied back, which needs no
        // particular alignment of defPos. The pattern count is left alone, so the moved fuzz row
        // is still counted.
        ST_TblDef def;
        memcpy(&def, face + tl.defPos, sizeof def);
        def.TblPtnPos = newPtnPos;
        memcpy(face + tl.defPos, &def, sizeof def);
    }
    // If the image ended at 1001 and the fixed rows took 300 bytes, the area would start at 1008
    // and the fuzz row at 1308.
    vtRowPos = newPtnPos + before;
    // The move copied only the rows before this one, so the row must be written here or the table
    // would count a pattern made of zero bytes.
    LoadValidPatternRow(kxw::EncodePatternRow({"", "F", "CODE = ?", KX_NO_INDEX_TEXT, "0", "0", "code"}));

    vtHeader.clear();
    for (size_t c = 0; c < vt.columns.size(); ++c) {
        vtHeader += vt.columns[c].name + (c + 1 < vt.columns.size() ? "\t" : "\n");
        vtWidths.push_back(vt.columns[c].size);
    }
    vtData.assign((const char*)image.data() + tl.dataPos, (size_t)tl.dataLen);
    vtRowLen = (size_t)tl.recordLen + vt.columns.size();
}

// One query for each group is enough to make the library attach it. A result of 0 or less is fatal
// because both tables have rows, so the full listing must give text.
void World::WarmUp() {
    for (const char* table : {"FZ_T", "VT_T"}) {
        Outcome o = RunQuery({"", table, "AllDataOutput"});
        if (o.rc <= 0) Fatal(std::string("warm-up query of ") + table + " failed with " + std::to_string(o.rc));
    }
}

void World::RemoveSegments() {
    for (int s = 0; s < SEG_COUNT; ++s) shmctl(shmIds[s], IPC_RMID, nullptr);
}

void World::SetTraceLevel(long level) { kxw::WriteTraceLevel(mng, level); }

void World::LoadDataImage(const uint8_t* image, size_t len) {
    if (len > c_DataFaceSize) len = c_DataFaceSize;
    for (unsigned char* face : dataFaces) {
        // The test keeps memcpy away from a pointer that may be null when the input is empty.
        if (len) memcpy(face, image, len);
        // Keeps everything behind the image zero without clearing 64 KiB for every input: after
        // 1000 bytes, an image of 700 clears the 300 bytes from offset 700.
        if (lastImageLen > len) memset(face + len, 0, lastImageLen - len);
    }
    // Updated only after the loop, since both faces need the old length to clear their tails.
    lastImageLen = len;
}

// Keeps the same rule as LoadDataImage, zeros behind the current row, but starting at vtRowPos.
// Earlier pattern rows are not touched.
void World::LoadValidPatternRow(const std::vector<unsigned char>& row) {
    size_t room = c_ValidFaceSize - (size_t)vtRowPos;
    size_t len = row.size() < room ? row.size() : room;
    for (unsigned char* face : validFaces) {
        memcpy(face + vtRowPos, row.data(), len);
        if (lastRowLen > len) memset(face + vtRowPos + len, 0, lastRowLen - len);
    }
    lastRowLen = len;
}

// The caller must pass at least ValidRowLineLength() bytes, here 40 of fields and 5 separators.
// Tabs are expected at offsets 4, 15, 24 and 31 and the line feed at 44; the fields are then
// rejoined and looked up in the data area.
bool World::IsValidRowLine(const char* line) const {
    std::string record;
    size_t at = 0;
    for (size_t c = 0; c < vtWidths.size(); ++c) {
        record.append(line + at, (size_t)vtWidths[c]);
        at += (size_t)vtWidths[c];
        if (line[at++] != (c + 1 < vtWidths.size() ? '\t' : '\n')) return false;
    }
    return vtData.find(record) != std::string::npos;
}

void World::TrimLog() {
    // Calls stat only on each 256th call, as it would be a system call for every input otherwise.
    // The limit below is 32 MiB.
    if (++trimCalls % 256 != 0) return;
    struct stat st;
    if (stat(logPath.c_str(), &st) == 0 && st.st_size > (32 << 20) && truncate(logPath.c_str(), 0) != 0)
        fprintf(stderr, "fuzz world: cannot truncate %s\n", logPath.c_str());
}

namespace {

// Length of the text in the calling thread's next slot, or -1 when it holds none.
long PendingTextLength() { return KX_SHM0011_getDataN(nullptr, 0); }

// Must run once after each query on the same thread. The length is asked for first because
// KX_SHM0011_getData is given no buffer size.
Outcome Fetch(int rc) {
    Outcome o;
    o.rc = rc;
    long pending = PendingTextLength();
    std::vector<char> buf((size_t)(pending < 0 ? 0 : pending) + 1);
    // Marks the buffer so that "nothing was copied" can be told from "an empty text was copied",
    // which would put a zero byte there.
    const char c_Mark = '\x7f';
    buf[0] = c_Mark;
    KX_SHM0011_getData(buf.data());
    o.fetched = pending >= 0;
    // The bounded length keeps this read inside the buffer even if the copy wrote no terminator.
    if (o.fetched) o.text.assign(buf.data(), strnlen(buf.data(), buf.size()));
    KXF_CHECK(pending >= 0 || buf[0] == c_Mark, "a fetch without a slot changed the host's buffer");
    KXF_CHECK(kxq::SlotsHeld() == 0, "a slot is still held after the fetch");
    return o;
}

}  // namespace

Outcome RunQuery(const Block& rows) {
    std::vector<char> block(rows.size() * KX_PRM_ROW_SIZE, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Cuts a longer text to 255 bytes, so each row keeps a zero byte at its end. Use
        // RunQueryRaw for rows without one.
        size_t n = rows[i].size() < KX_PRM_ROW_SIZE - 1 ? rows[i].size() : KX_PRM_ROW_SIZE - 1;
        memcpy(&block[i * KX_PRM_ROW_SIZE], rows[i].data(), n);
    }
    return RunQueryRaw(block, (int)rows.size() - 1);
}

Outcome RunQueryRaw(std::vector<char>& block, int prmNum) {
    int rc = KX_SHM0011_logic(prmNum, reinterpret_cast<char(*)[256]>(block.data()));
    Outcome o = Fetch(rc);
    // KXF_TRACE=1 shows what each query of an input gave, to see which paths a seed reaches.
    static const bool s_trace = getenv("KXF_TRACE") != nullptr;
    // The precisions also bound the reads, since a raw row may have no terminator.
    if (s_trace)
        fprintf(stderr, "  %.20s/%.24s -> %d (%zu bytes)\n", &block[KX_PRM_ROW_SIZE], &block[2 * KX_PRM_ROW_SIZE], rc,
                o.text.size());
    return o;
}

void CheckOutcome(const Outcome& o, const std::string& what) {
    const int rc = o.rc;
    // Accepts -7 and up, and -10 to -15; -8, -9 and anything below -15 count as failures.
    const bool defined = rc >= -7 || (rc <= -10 && rc >= -15);
    KXF_CHECK(defined, what + ": result " + std::to_string(rc));
    // Codes from -7 up must leave a slot, even those that report an error, and codes from -10 down
    // must leave none.
    KXF_CHECK(o.fetched == (rc >= -7), what + ": slot held does not match result " + std::to_string(rc));
    if (rc > 0)
        KXF_CHECK(o.text.size() == (size_t)rc,
                  what + ": result " + std::to_string(rc) + " but text of " + std::to_string(o.text.size()) + " bytes");
    if (rc == 0) KXF_CHECK(!o.text.empty() && o.text.back() == '\n', what + ": no match without a header line");
    // Codes -5 to -7 are left out on purpose of this test: they hold a slot, and its text is not
    // restricted here.
    if (rc <= -1 && rc >= -4) KXF_CHECK(o.text.empty(), what + ": text after a failure before the header");
}

}  // namespace kxf
