// Sixteen host threads run every kind of query while a loader thread republishes the group into the
// face that is not current and switches the group's flag every few milliseconds (and, every fourth
// time, the table directory's flag as well). Every result must
// be, byte for byte, the result of one published version, and every slot must be free afterwards.
//
// The loader follows the publication protocol readers rely on: it fills the face that is not
// current, switches the flag, and then waits a grace period before it touches the face it switched
// away from. The grace period is exact here: each host thread counts its queries (odd while one is
// running), and the loader waits until every query that was running at the switch has returned.
// Queries of "AllDataOutput-back" read the face that is not current, so the host keeps them apart
// from the loader's rewrite of that face (a shared gate that the loader takes exclusively while it
// writes).
//
// KX_STRESS_SECONDS (default 3) sets the minimum running time; the run also goes on until the loader
// has switched at least c_MinSwitches times and every kind has run c_MinPerKind times.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "KX_SHM0011.h"
#include "KX_SHMCOM.h"
#include "query/module_state.h"
#include "query/result_slots.h"
#include "support/segment_fixture.h"

namespace {

using kxt::Padded;
using kxt::TestWorld;

const int c_Threads = 16;
const int c_Versions = 4;
const int c_MaxKinds = 16;
const long c_MinSwitches = 100;
const long c_MinPerKind = 20;
const int c_RowCounts[c_Versions] = {40, 400, 7, 60000};  // the last one grows the result buffer
const char* const c_Names[] = {"PEN", "INK", "PAD", "CAP", "NIB"};

struct Row {
    std::string code, name, price, ver;
};
using Dataset = std::vector<Row>;

Dataset MakeDataset(int v) {
    Dataset d;
    for (int i = 0; i < c_RowCounts[v]; ++i) {
        char code[8];
        snprintf(code, sizeof code, "%c%02d", 'A' + i % 3, i % 50);
        d.push_back({code, c_Names[(i + v) % 5], std::to_string((i * 37 + v * 11) % 1000), std::to_string(v)});
    }
    return d;
}

kxw::Table MakeTable(const Dataset& d) {
    kxw::Table t;
    t.tblId = "ST_T";
    t.columns = {{"CODE", 4}, {"NAME", 8}, {"PRICE", 8}, {"VER", 4}};
    for (const Row& r : d) t.rows.push_back({r.code, r.name, r.price, r.ver});
    auto P = [](const char* name, const char* cond, std::vector<std::string> params, bool indexed) {
        return kxw::MakePattern(name, cond, std::move(params), indexed);
    };
    t.patterns = {
        P("P_NAME", "NAME = ?", {"name"}, false),
        P("P_PRICE", "PRICE@ >= ? and PRICE@ < ?", {"lo", "hi"}, false),
        P("P_OR", "NAME = ? or CODE = ?", {"name", "code"}, false),
        P("P_CODE", "CODE = ?", {"code"}, true),
        P("P_CODE_PRICE", "CODE = ? and PRICE@ > ?", {"code", "min"}, true),
        P("P_BAD", "NAME = ? AND CODE = ?", {"name", "code"}, false),
    };
    return t;
}

const std::string c_Header = "CODE\tNAME\tPRICE\tVER\n";

std::string Line(const Row& r) {
    return Padded(r.code, 4) + "\t" + Padded(r.name, 8) + "\t" + Padded(r.price, 8) + "\t" + Padded(r.ver, 4) + "\n";
}

// One kind of query: its block, and either the rows it returns (in stored order: the index keeps
// records with equal keys in stored order) or the fixed outcome of a failing query.
struct Kind {
    const char* name;
    std::vector<std::string> block;
    std::function<bool(const Row&)> keep;  // null for a fixed outcome
    int fixedRc;
    std::string fixedText;
    bool fetched;   // the query holds a slot, so the fetch delivers a text
    bool backFace;  // reads the face that is not current
};

Kind Rows(const char* name, std::vector<std::string> block, std::function<bool(const Row&)> keep,
          bool backFace = false) {
    return {name, std::move(block), std::move(keep), 0, "", true, backFace};
}
Kind Fixed(const char* name, std::vector<std::string> block, int rc, std::string text, bool fetched = true) {
    return {name, std::move(block), nullptr, rc, std::move(text), fetched, false};
}

std::vector<Kind> Kinds() {
    auto price = [](const Row& r) { return std::stol(r.price); };
    return {
        Rows("all", {"", "ST_T", "AllDataOutput"}, [](const Row&) { return true; }),
        Rows(
            "all-back", {"", "ST_T", "AllDataOutput-back"}, [](const Row&) { return true; }, true),
        Rows("scan-text", {"", "ST_T", "P_NAME", "name", "INK"}, [](const Row& r) { return r.name == "INK"; }),
        Rows("scan-numeric", {"", "ST_T", "P_PRICE", "hi", "300", "lo", "100"},
             [price](const Row& r) { return price(r) >= 100 && price(r) < 300; }),
        Rows("scan-or", {"", "ST_T", "P_OR", "name", "CAP", "code", "B07"},
             [](const Row& r) { return r.name == "CAP" || r.code == "B07"; }),
        Rows("index", {"", "ST_T", "P_CODE", "code", "A07"}, [](const Row& r) { return r.code == "A07"; }),
        Rows("index-verify", {"", "ST_T", "P_CODE_PRICE", "code", "C02", "min", "400"},
             [price](const Row& r) { return r.code == "C02" && price(r) > 400; }),
        Rows("index-no-match", {"", "ST_T", "P_CODE", "code", "Z99"}, [](const Row&) { return false; }),
        Fixed("bad-pattern", {"", "ST_T", "NOPE"}, -2, ""),
        Fixed("missing-param", {"", "ST_T", "P_CODE"}, -4, ""),
        Fixed("not-a-number", {"", "ST_T", "P_PRICE", "lo", "abc", "hi", "1"}, -3, ""),
        Fixed("bad-connective", {"", "ST_T", "P_BAD", "name", "INK", "code", "A01"}, -5, c_Header),
        Fixed("unknown-table", {"", "NO_T", "AllDataOutput"}, -12, "", false),
    };
}

struct Expected {
    int rc;
    std::string text;
};

Expected ExpectedFor(const Kind& k, const Dataset& d) {
    if (!k.keep) return {k.fixedRc, k.fixedText};
    std::string text = c_Header;
    bool any = false;
    for (const Row& r : d) {
        if (!k.keep(r)) continue;
        text += Line(r);
        any = true;
    }
    return {any ? (int)text.size() : 0, text};
}

// The loader writes at the addresses where the library reads, so that the thread sanitizer sees
// the loader's writes and the queries' reads of the same bytes; through a second attachment of the
// same segment it would see neither conflict nor order. The library attaches read-only, so the test
// attaches each segment again, writable, in place of the library's attachment (same address).
unsigned char* LibraryFace(int face) {
    return face == 0 ? kxq::c_SHMBaseArray_A[0].pBase : kxq::c_SHMBaseArray_B[0].pBase;
}

bool MakeWritable(key_t key, void* at) {
    int id = shmget(key, 0, 0);
    return id >= 0 && at != nullptr && shmat(id, at, SHM_REMAP) == at;
}

// The group's flag, written as the single word the library reads.
void StoreFlag(long flag) {
    long* p = (long*)(kxq::c_ShmMngPtr + KX_MNG_GROUP_LIST_OFS + offsetof(ST_ShmDef, ShmFlg));
    __atomic_store_n(p, flag, __ATOMIC_SEQ_CST);
}

// Rewrites the directory face that is not current (same table, one entry more naming the cycle)
// and switches the directory flag to it.
void SwitchDirectory(int* current, long cycle) {
    const int target = 1 - *current;
    unsigned char* mng = kxq::c_ShmMngPtr;
    ST_TblShmDef entries[2];
    memset(entries, 0, sizeof entries);
    strcpy(entries[0].TblId, ("CYCLE" + std::to_string(cycle)).c_str());
    strcpy(entries[0].ShmName, "SG");
    strcpy(entries[1].TblId, "ST_T");
    strcpy(entries[1].ShmName, "SG");
    memcpy(mng + (target == 0 ? KX_MNG_DIR_FACE_A_OFS : KX_MNG_DIR_FACE_B_OFS), entries, sizeof entries);
    long count = 2;
    memcpy(mng + KX_MNG_DIR_HEADER_OFS +
               (target == 0 ? offsetof(ST_TblShmMng, TblNum_A) : offsetof(ST_TblShmMng, TblNum_B)),
           &count, sizeof count);
    __atomic_store_n((long*)(mng + KX_MNG_DIR_HEADER_OFS + offsetof(ST_TblShmMng, ShmFlg)), target == 0 ? 1L : 2L,
                     __ATOMIC_SEQ_CST);
    *current = target;
}

// Writes image into a face, clearing only what the face's previous image left behind it.
void WriteFace(unsigned char* p, const std::vector<unsigned char>& image, size_t* prevLen) {
    memcpy(p, image.data(), image.size());
    if (*prevLen > image.size()) memset(p + image.size(), 0, *prevLen - image.size());
    *prevLen = image.size();
}

struct alignas(64) HostCounter {
    std::atomic<unsigned long> seq{0};  // odd while a query of this thread runs
};

class FaceSwitchStress : public ::testing::Test {
protected:
    void SetUp() override {
        for (int v = 0; v < c_Versions; ++v) {
            data[v] = MakeDataset(v);
            std::string err;
            ASSERT_TRUE(kxw::BuildDataImage({MakeTable(data[v])}, &images[v], &err)) << err;
        }
        kinds = Kinds();
        ASSERT_LE(kinds.size(), (size_t)c_MaxKinds);
        for (const Kind& k : kinds)
            for (int v = 0; v < c_Versions; ++v) expected[&k - &kinds[0]][v] = ExpectedFor(k, data[v]);
        TestWorld& w = TestWorld::Get();
        w.SetTraceLevel(0);
        w.SetGroups({{"SG", 1, 0, 0}});
        kxw::Directory dir;
        dir.faceA = {{"ST_T", "SG"}};
        w.SetDirectory(dir);
    }

    // Publishes version v in both faces and checks every kind against its expected outcome, so the
    // expectations are proven on a quiet world before the stress relies on them.
    void CheckQuietly(int v) {
        TestWorld& w = TestWorld::Get();
        WriteFace(w.FaceData(0, kxt::FACE_A), images[v], &faceLen[0]);
        WriteFace(w.FaceData(0, kxt::FACE_B), images[v], &faceLen[1]);
        for (size_t k = 0; k < kinds.size(); ++k) {
            kxt::QueryResult r = kxt::Query(kinds[k].block);
            EXPECT_EQ(r.rc, expected[k][v].rc) << kinds[k].name << " on version " << v;
            EXPECT_EQ(r.fetched, kinds[k].fetched) << kinds[k].name;
            if (r.fetched) {
                EXPECT_TRUE(r.text == expected[k][v].text) << kinds[k].name << " on version " << v;
            }
        }
    }

    // The outcome must be that of one of the versions.
    bool Matches(size_t k, const kxt::QueryResult& r) const {
        if (r.fetched != kinds[k].fetched) return false;
        for (int v = 0; v < c_Versions; ++v)
            if (r.rc == expected[k][v].rc && (!r.fetched || r.text == expected[k][v].text)) return true;
        return false;
    }

    Dataset data[c_Versions];
    std::vector<unsigned char> images[c_Versions];
    std::vector<Kind> kinds;
    Expected expected[c_MaxKinds][c_Versions];
    size_t faceLen[2] = {0, 0};
};

TEST_F(FaceSwitchStress, EveryResultIsOnePublishedVersionWhileFacesSwitch) {
    for (int v = 0; v < c_Versions; ++v) CheckQuietly(v);
    if (HasFailure()) return;

    const char* env = getenv("KX_STRESS_SECONDS");
    const double seconds = env ? atof(env) : 3.0;

    // The quiet checks attached both faces. Face A holds version 0 and is current; face B version 1.
    TestWorld& w = TestWorld::Get();
    ASSERT_TRUE(MakeWritable(w.FaceKey(0, kxt::FACE_A), LibraryFace(0)) &&
                MakeWritable(w.FaceKey(0, kxt::FACE_B), LibraryFace(1)) &&
                MakeWritable(w.ManagementKey(), kxq::c_ShmMngPtr));
    WriteFace(LibraryFace(0), images[0], &faceLen[0]);
    WriteFace(LibraryFace(1), images[1], &faceLen[1]);
    StoreFlag(1);

    HostCounter counters[c_Threads];
    std::shared_mutex backGate;  // back-face queries share it; the loader's rewrite takes it alone
    std::atomic<bool> loaderWaiting{false};
    std::atomic<bool> stop{false};
    std::atomic<long> perKind[c_MaxKinds];
    for (auto& c : perKind) c = 0;
    std::atomic<long> mismatches{0}, switches{0};
    std::mutex firstMismatchLock;
    std::string firstMismatch;

    auto host = [&](int t) {
        for (unsigned long i = (unsigned long)t; !stop.load(std::memory_order_relaxed); ++i) {
            size_t k = i % kinds.size();
            std::shared_lock<std::shared_mutex> gate(backGate, std::defer_lock);
            if (kinds[k].backFace) {
                while (loaderWaiting.load()) std::this_thread::yield();  // the loader goes first
                gate.lock();
            }
            // Dekker with the loader: this store is ordered before the query's read of the flag, and
            // the loader's store of the flag before its read of this counter.
            counters[t].seq.fetch_add(1, std::memory_order_seq_cst);
            int rc = kxt::QueryNoFetch(kinds[k].block);
            counters[t].seq.fetch_add(1, std::memory_order_seq_cst);
            if (gate.owns_lock()) gate.unlock();
            kxt::QueryResult r = kxt::FetchOnly(rc > 0 ? (size_t)rc + 1 : 2u << 20);
            r.rc = rc;
            perKind[k].fetch_add(1, std::memory_order_relaxed);
            if (!Matches(k, r)) {
                mismatches.fetch_add(1);
                std::lock_guard<std::mutex> g(firstMismatchLock);
                if (firstMismatch.empty())
                    firstMismatch = std::string(kinds[k].name) + ": rc " + std::to_string(rc) + ", " +
                                    std::to_string(r.text.size()) + " bytes: " + r.text.substr(0, 200);
            }
        }
    };

    auto loader = [&] {
        int current = 0;    // face index that is current (0 = A)
        int directory = 0;  // directory face that is current (0 = A)
        long cycle = 0;
        int version[2] = {0, 1};  // version held by each face
        while (!stop.load()) {
            const int target = 1 - current;
            const int next = (version[current] + 1) % c_Versions;
            {
                loaderWaiting = true;
                std::unique_lock<std::shared_mutex> gate(backGate);
                loaderWaiting = false;
                WriteFace(LibraryFace(target), images[next], &faceLen[target]);
            }
            version[target] = next;
            StoreFlag(target == 0 ? 1 : 2);
            // Every fourth cycle the directory switches faces too (the old face was left alone for
            // at least the grace period of the last cycle).
            if (++cycle % 4 == 0) SwitchDirectory(&directory, cycle);
            current = target;
            // Grace period: every query that may have chosen the old face has returned.
            unsigned long seen[c_Threads];
            for (int t = 0; t < c_Threads; ++t) seen[t] = counters[t].seq.load(std::memory_order_seq_cst);
            for (int t = 0; t < c_Threads; ++t)
                while ((seen[t] & 1) && counters[t].seq.load(std::memory_order_acquire) == seen[t])
                    std::this_thread::yield();
            switches.fetch_add(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };

    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < c_Threads; ++t) threads.emplace_back(host, t);
    std::thread loaderThread(loader);
    // Run for the time asked and until every kind and the loader have done enough; a run that makes
    // no such progress in fifty times the time asked is stopped (and fails below).
    auto enough = [&] {
        if (switches.load() < c_MinSwitches) return false;
        for (size_t k = 0; k < kinds.size(); ++k)
            if (perKind[k].load() < c_MinPerKind) return false;
        return true;
    };
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if ((elapsed >= seconds && enough()) || elapsed >= 50 * seconds) break;
    }
    stop = true;
    for (auto& th : threads) th.join();
    loaderThread.join();

    long total = 0;
    for (size_t k = 0; k < kinds.size(); ++k) total += perKind[k].load();
    printf("face switch stress: %ld queries by %d threads, %ld face switches, %ld mismatches\n", total, c_Threads,
           switches.load(), mismatches.load());
    RecordProperty("queries", std::to_string(total));
    RecordProperty("switches", std::to_string(switches.load()));
    EXPECT_TRUE(enough()) << "the run made too little progress";
    EXPECT_EQ(mismatches.load(), 0) << firstMismatch;
    EXPECT_EQ(kxq::SlotsHeld(), 0);
}

}  // namespace
