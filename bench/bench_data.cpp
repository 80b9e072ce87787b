// The benchmark records, the image the writer builds from them, and the segments that hold it.
#include "bench_data.h"

#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <unistd.h>

#include "KX_SHMCOM.h"
#include "segment_writer.h"

namespace kxb {

// Generates deterministic records, has the writer lay them out as a data image and publishes it
// through shared memory segments. Setup drives this in order: cleanup hooks, tables, image,
// segments, then the environment variables, leaving in s_data the positions that Data hands to the
// baselines. A record depends only on its number and the table size, so a caller can regenerate it
// without storing it. The exit handler, the signal handler and ReleaseSegments share s_ids, and
// whichever runs first removes the segments.
const char* const c_ColumnNames[COL_COUNT] = {"KEY", "CAT", "NAME", "PRICE", "QTY", "NOTE"};
const long c_ColumnSizes[COL_COUNT] = {12, 4, 20, 12, 8, 16};

namespace {

uint64_t Mix(uint64_t x) {  // splitmix64 finaliser: a fixed, well-spread hash of the record number
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A bijection of 0..lRecords-1, so stored order and key order differ.
long Permuted(long n, long lRecords) {
    // Both multipliers are prime; switching when 7919 divides lRecords avoids a common factor,
    // which would make numbers collide. With 1,000,000 records, 0 maps to 12345 and 1 to 20264.
    long lMul = lRecords % 7919 == 0 ? 7927 : 7919;
    return (long)(((unsigned long)n * (unsigned long)lMul + 12345ul) % (unsigned long)lRecords);
}

std::string Format(const char* cFormat, long a, long b = 0) {
    char sz[64];
    snprintf(sz, sizeof sz, cFormat, a, b);
    return sz;
}

// ---- Segments, and their removal on every way out ----

kxw::Segment s_mng, s_faceA, s_faceB;
// Slots: 0 management, 1 face A, 2 face B; -1 means nothing to remove, which makes repeated
// removal harmless.
int s_ids[3] = {-1, -1, -1};
std::string s_logDir, s_logPath;
Published s_data;

void RemoveByIds() {
    for (int& id : s_ids) {
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        id = -1;
    }
}

void OnSignal(int sig) {
    RemoveByIds();
    // With the default action restored, raising the signal again ends the process with the status
    // of the original signal.
    signal(sig, SIG_DFL);
    raise(sig);
}

void AtExit() {
    RemoveByIds();
    // The log goes first because rmdir only removes an empty directory.
    if (!s_logPath.empty()) unlink(s_logPath.c_str());
    if (!s_logDir.empty()) rmdir(s_logDir.c_str());
}

[[noreturn]] void Fatal(const std::string& what) {
    fprintf(stderr, "kx_bench: %s\n", what.c_str());
    exit(2);
}

void CreateSegment(kxw::Segment* seg, size_t lSize, int iSlot) {
    std::string err;
    if (!seg->Create(lSize, 0600, &err)) Fatal("segment: " + err);
    // Recorded at once, so a Fatal in any later step still removes this segment through AtExit.
    s_ids[iSlot] = seg->id();
}

kxw::Table ItemTable(const char* cId, long lRecords, long lValuesOf) {
    kxw::Table t;
    t.tblNo = "900";
    t.tblId = cId;
    t.tblName = cId;
    for (int c = 0; c < COL_COUNT; c++) t.columns.push_back({c_ColumnNames[c], c_ColumnSizes[c]});
    t.rows.reserve((size_t)lRecords);
    for (long n = 0; n < lRecords; n++) t.rows.push_back(RecordValues(n, lValuesOf));
    kxw::Pattern byCat{"", c_ByCat, "CAT = ?", {"cat"}, false, {}};
    kxw::Pattern byPrice{"", c_ByPrice, "PRICE@ >= ? and PRICE@ <= ?", {"lo", "hi"}, false, {}};
    kxw::Pattern byKey{"", c_ByKey, "KEY = ?", {"key"}, true, {}};
    // The order matters: Setup reads the key index as patterns[2] and cuts the small table to
    // patterns[0].
    t.patterns = {byCat, byPrice, byKey};
    return t;
}

kxw::Table OtherTable(int i) {
    kxw::Table t;
    t.tblNo = std::to_string(i + 1);
    t.tblId = Format("T%03ld", i);
    t.columns = {{"A", 8}, {"B", 8}};
    for (long n = 0; n < 10; n++) t.rows.push_back({Format("a%ld", n), Format("b%ld", n)});
    t.patterns = {kxw::Pattern{"", "BY_A", "A = ?", {"a"}, false, {}}};
    return t;
}

}  // namespace

std::string KeyOf(long n, long lRecords) { return Format("K%011ld", 2 * Permuted(n, lRecords)); }
// Stored keys carry even numbers and these odd ones, so they can't match: record 0 of 1,000,000 is
// K00000024690, while index 0 here gives K00000000001.
std::string MissingKey(long i, long lRecords) { return Format("K%011ld", 2 * (i % lRecords) + 1); }

std::vector<std::string> RecordValues(long n, long lRecords) {
    uint64_t h = Mix((uint64_t)n);
    // At most 9,999,999 cents, so the price needs at most 8 of its 12 bytes; 1234567 becomes
    // 12345.67. The other hashed fields take higher bits of the same hash.
    long lCents = (long)(h % 10000000u);
    return {KeyOf(n, lRecords),
            Format("C%02ld", (long)((h >> 24) % c_Categories)),
            Format("name %07ld", Permuted(n, lRecords)),
            Format("%ld.%02ld", lCents / 100, lCents % 100),
            Format("%ld", (long)((h >> 40) % 100000u)),
            Format("note-%08lx", (long)(h >> 32))};
}

std::string Padded(const std::string& value, long width) {
    std::string s = value;
    s.resize((size_t)width, (char)KX_FILL_BYTE);
    return s;
}

void Setup(long lRecords) {
    for (int sig : {SIGINT, SIGTERM, SIGSEGV, SIGABRT, SIGBUS}) signal(sig, OnSignal);
    atexit(AtExit);

    // The 100 small tables come first, so the item tables stand behind them in the definition list
    // and in the directory alike. ITEM100K holds the first records of the same generator.
    std::vector<kxw::Table> tables;
    for (int i = 0; i < c_OtherTables; i++) tables.push_back(OtherTable(i));
    tables.push_back(ItemTable(c_ItemTable, lRecords, lRecords));
    long lSmall = lRecords < c_SmallItemRecords ? lRecords : c_SmallItemRecords;
    // lRecords, not lSmall, goes in as the generator size; otherwise the keys and names would
    // differ from those of the same records in the large table.
    tables.push_back(ItemTable(c_SmallItemTable, lSmall, lRecords));
    tables.back().patterns.resize(1);  // BY_CAT only: the all-rows workload needs no index

    std::vector<unsigned char> image;
    kxw::ImageLayout layout;
    std::string err;
    if (!kxw::BuildDataImage(tables, &image, &err, &layout)) Fatal("image: " + err);
    const kxw::TableLayout& item = layout.tables[c_OtherTables];
    s_data.lRecords = lRecords;
    s_data.lItemDataPos = item.dataPos;
    s_data.lItemIndexPos = item.patterns[2].indexPos;
    s_data.lSmallDataPos = layout.tables[c_OtherTables + 1].dataPos;
    // The baselines step through the data with these constants (12+4+20+12+8+16 = 72 and 12+12 =
    // 24), so a different layout must stop the run.
    if (item.recordLen != c_RecordLen || item.patterns[2].indexRowLen != c_IndexRowLen)
        Fatal("unexpected record or index row length");
    for (int c = 0; c < COL_COUNT; c++)
        s_data.itemHeader += std::string(c_ColumnNames[c]) + (c + 1 < COL_COUNT ? "\t" : "\n");

    kxw::Management m;
    m.traceLevel = 0;
    CreateSegment(&s_mng, (size_t)KX_MNG_LAYOUT_END, 0);
    // Rounds up to whole 4096-byte pages: 5000 bytes would become 8192.
    CreateSegment(&s_faceA, (image.size() + 4095) & ~(size_t)4095, 1);
    CreateSegment(&s_faceB, 4096, 2);  // the other face: a data segment of no tables
    m.groups = {{"G0", 1, s_faceA.key(), s_faceB.key(), (long)s_faceA.size()}};
    for (const kxw::Table& t : tables) m.directory.faceA.push_back({t.tblId, "G0"});
    std::vector<unsigned char> mng;
    if (!kxw::BuildManagementImage(m, &mng, &err)) Fatal("management image: " + err);
    if (!s_mng.Replace(mng, &err) || !s_faceA.Replace(image, &err) || !s_faceB.Replace({}, &err))
        Fatal("publish: " + err);
    // Points into this process's own attachment, which stays usable after ReleaseSegments, since
    // marking a segment for removal does not detach it.
    s_data.pData = s_faceA.data();
    s_data.lDataSize = s_faceA.size();

    char szDir[] = "/tmp/kx_bench_XXXXXX";
    if (!mkdtemp(szDir)) Fatal("mkdtemp failed");
    s_logDir = szDir;
    s_logPath = s_logDir + "/query.log";
    setenv("KX_SHM1001_MEMORYID", std::to_string(s_mng.key()).c_str(), 1);
    setenv("KX_LogFileName", s_logPath.c_str(), 1);
    setenv("KX_LogLevel", "0", 1);
}

const Published& Data() { return s_data; }

void ReleaseSegments() { RemoveByIds(); }

}  // namespace kxb
