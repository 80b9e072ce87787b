// The query benchmarks: every workload on the library, as a host calls it, and on its baselines,
// over the same records in one run.
//
// Workloads (names are "<workload>/<implementation>"):
//   point_hit, point_miss   one key lookup on the 1M-record item table (kx, raw, sqlite, lmdb)
//   scan_text               full scan, CAT = ?, 2% of the records match (kx, raw, sqlite)
//   scan_numeric            full scan, PRICE@ >= ? and PRICE@ <= ?, 1% match (kx, raw_strtold,
//                           raw_fixed, sqlite_cast, sqlite_real)
//   all_rows_100k           "AllDataOutput" of 100,000 records (kx, raw: the same text written
//                           once, memcpy: one copy of the finished text)
//   point_threads           point_hit on 1, 2, 4, 8 and 16 threads; items_per_second is the total
//   point_latency           point_hit on 1 and 8 threads, each query timed on its own: the
//                           counters p50_ns and p99_ns are percentiles over every query of all threads
// Before any timing, the run checks that every implementation gives the same result text.
//
// Environment: KX_BENCH_RECORDS sets the size of the item table (default 1,000,000);
// KX_BENCH_SKIP_CHECK=1 leaves the agreement check out (for profiles of the timed loops alone).
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "KX_SHM0011.h"
#include "bench_data.h"
#include "lmdb_baseline.h"
#include "raw_baseline.h"
#include "sqlite_baseline.h"

namespace kxb {
namespace {

const char c_Cat[] = "C07";
const char c_PriceLo[] = "50000.00";
const char c_PriceHi[] = "50999.99";
const long c_PriceLoCents = 5000000, c_PriceHiCents = 5099999;
const size_t c_KeyCount = 1 << 16;  // random keys, cycled through by every implementation

std::vector<std::string> s_hitKeys, s_missKeys;

// A host's parameter block: table id, pattern name and up to two parameter pairs; prmNum is
// 2 + 2 × pairs.
struct HostBlock {
    char Prm[7][256];
    int prmNum;
    HostBlock(const char* cTable, const char* cPattern, const std::vector<std::pair<std::string, std::string>>& pairs) {
        memset(Prm, 0, sizeof Prm);
        snprintf(Prm[1], 256, "%s", cTable);
        snprintf(Prm[2], 256, "%s", cPattern);
        prmNum = 2;
        for (auto& pr : pairs) {
            snprintf(Prm[++prmNum], 256, "%s", pr.first.c_str());
            snprintf(Prm[++prmNum], 256, "%s", pr.second.c_str());
        }
    }
    void SetValue(int iPair, const char* cValue) { memcpy(Prm[4 + 2 * iPair], cValue, strlen(cValue) + 1); }
};

// logic then getData, as a host calls them; the text is left in out.
inline int KxQuery(HostBlock& b, char* out) {
    int rc = KX_SHM0011_logic(b.prmNum, b.Prm);
    out[0] = 'x';  // the fetch fills a buffer whose first byte is not NUL
    KX_SHM0011_getData(out);
    return rc;
}

// A buffer of n bytes, every page touched, so first-touch faults stay out of the timings.
std::vector<char> Buffer(size_t n) { return std::vector<char>(n, 1); }

const char* KeyAt(const std::vector<std::string>& keys, size_t i) { return keys[i & (c_KeyCount - 1)].c_str(); }

// ---- Point queries ----

void PointKx(benchmark::State& state, const std::vector<std::string>* keys) {
    HostBlock b(c_ItemTable, c_ByKey, {{"key", ""}});
    std::vector<char> out = Buffer(64 << 10);
    size_t i = (size_t)state.thread_index() * 7919;
    long lBad = 0;
    for (auto _ : state) {
        b.SetValue(0, KeyAt(*keys, i++));
        int rc = KxQuery(b, out.data());
        lBad += (rc > 0) != (keys == &s_hitKeys);
    }
    if (lBad) state.SkipWithError("a point query gave an unexpected result");
    state.SetItemsProcessed(state.iterations());
}

void PointRaw(benchmark::State& state, const std::vector<std::string>* keys) {
    std::vector<char> out = Buffer(64 << 10);
    size_t i = (size_t)state.thread_index() * 7919;
    for (auto _ : state) benchmark::DoNotOptimize(RawPointQuery(Data(), KeyAt(*keys, i++), out.data()));
    state.SetItemsProcessed(state.iterations());
}

void PointSqlite(benchmark::State& state, const std::vector<std::string>* keys) {
    SqliteConnection* c = SqliteFor(state.thread_index());
    std::vector<char> out = Buffer(64 << 10);
    size_t i = (size_t)state.thread_index() * 7919;
    for (auto _ : state) benchmark::DoNotOptimize(c->PointQuery(KeyAt(*keys, i++), out.data()));
    state.SetItemsProcessed(state.iterations());
}

void PointLmdb(benchmark::State& state, const std::vector<std::string>* keys) {
    std::vector<char> out = Buffer(64 << 10);
    size_t i = (size_t)state.thread_index() * 7919;
    for (auto _ : state) benchmark::DoNotOptimize(LmdbPointQuery(state.thread_index(), KeyAt(*keys, i++), out.data()));
    state.SetItemsProcessed(state.iterations());
}

// ---- Latency of single point queries ----

// The latencies of one run, gathered from all its threads; the last thread to arrive computes the
// percentiles, which it alone reports (the counters of the other threads are 0, and Google Benchmark
// sums the counters of a run's threads).
struct LatencyRun {
    std::mutex m;
    std::condition_variable cv;
    std::vector<double> ns;
    int arrived = 0;
    long generation = 0;
};
LatencyRun s_latency;

inline double NowNs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e9 + (double)ts.tv_nsec;
}

// Adds this thread's samples; returns the percentiles p50, p99 on the thread that completes the
// run, {0, 0} on the others (after all of them have arrived, so no run overlaps the next).
std::pair<double, double> GatherLatencies(const benchmark::State& state, const std::vector<double>& mine) {
    std::unique_lock<std::mutex> lock(s_latency.m);
    s_latency.ns.insert(s_latency.ns.end(), mine.begin(), mine.end());
    if (++s_latency.arrived < state.threads()) {
        long g = s_latency.generation;
        s_latency.cv.wait(lock, [g] { return s_latency.generation != g; });
        return {0, 0};
    }
    std::vector<double>& v = s_latency.ns;
    auto at = [&v](double q) {
        size_t k = std::min(v.size() - 1, (size_t)(q * (double)(v.size() - 1) + 0.5));
        std::nth_element(v.begin(), v.begin() + (long)k, v.end());
        return v[k];
    };
    std::pair<double, double> r = v.empty() ? std::make_pair(0.0, 0.0) : std::make_pair(at(0.50), at(0.99));
    v.clear();
    s_latency.arrived = 0;
    s_latency.generation++;
    s_latency.cv.notify_all();
    return r;
}

// Times each call of query(i) alone; reports its percentiles over all threads of the run.
template <class Query>
void TimedPoints(benchmark::State& state, Query query) {
    std::vector<double> mine;
    mine.reserve(1 << 20);
    size_t i = (size_t)state.thread_index() * 7919;
    for (auto _ : state) {
        double t0 = NowNs();
        query(i++);
        mine.push_back(NowNs() - t0);
    }
    std::pair<double, double> p = GatherLatencies(state, mine);
    state.counters["p50_ns"] = p.first;
    state.counters["p99_ns"] = p.second;
    state.SetItemsProcessed(state.iterations());
}

void LatencyKx(benchmark::State& state) {
    HostBlock b(c_ItemTable, c_ByKey, {{"key", ""}});
    std::vector<char> out = Buffer(64 << 10);
    long lBad = 0;
    TimedPoints(state, [&](size_t i) {
        b.SetValue(0, KeyAt(s_hitKeys, i));
        lBad += KxQuery(b, out.data()) <= 0;
    });
    if (lBad) state.SkipWithError("a point query gave an unexpected result");
}
void LatencyRaw(benchmark::State& state) {
    std::vector<char> out = Buffer(64 << 10);
    TimedPoints(state,
                [&](size_t i) { benchmark::DoNotOptimize(RawPointQuery(Data(), KeyAt(s_hitKeys, i), out.data())); });
}
void LatencySqlite(benchmark::State& state) {
    SqliteConnection* c = SqliteFor(state.thread_index());
    std::vector<char> out = Buffer(64 << 10);
    TimedPoints(state, [&](size_t i) { benchmark::DoNotOptimize(c->PointQuery(KeyAt(s_hitKeys, i), out.data())); });
}
void LatencyLmdb(benchmark::State& state) {
    std::vector<char> out = Buffer(64 << 10);
    const int t = state.thread_index();
    TimedPoints(state, [&](size_t i) { benchmark::DoNotOptimize(LmdbPointQuery(t, KeyAt(s_hitKeys, i), out.data())); });
}

// ---- Scans ----

std::vector<char>& ScanBuffer() {
    static std::vector<char> s_out = Buffer(32u << 20);
    return s_out;
}

void ScanTextKx(benchmark::State& state) {
    HostBlock b(c_ItemTable, c_ByCat, {{"cat", c_Cat}});
    for (auto _ : state) benchmark::DoNotOptimize(KxQuery(b, ScanBuffer().data()));
}
void ScanTextRaw(benchmark::State& state) {
    std::string cat = Padded(c_Cat, c_ColumnSizes[COL_CAT]);
    for (auto _ : state) benchmark::DoNotOptimize(RawScanCategory(Data(), cat.c_str(), ScanBuffer().data()));
}
void ScanTextSqlite(benchmark::State& state) {
    std::string cat = Padded(c_Cat, c_ColumnSizes[COL_CAT]);
    for (auto _ : state) benchmark::DoNotOptimize(SqliteFor(0)->ScanCategory(cat, ScanBuffer().data()));
}

void ScanNumericKx(benchmark::State& state) {
    HostBlock b(c_ItemTable, c_ByPrice, {{"lo", c_PriceLo}, {"hi", c_PriceHi}});
    for (auto _ : state) benchmark::DoNotOptimize(KxQuery(b, ScanBuffer().data()));
}
void ScanNumericRawStrtold(benchmark::State& state) {
    long double lo = strtold(c_PriceLo, nullptr), hi = strtold(c_PriceHi, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(RawScanPriceStrtold(Data(), lo, hi, ScanBuffer().data()));
}
void ScanNumericRawFixed(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(RawScanPriceFixed(Data(), c_PriceLoCents, c_PriceHiCents, ScanBuffer().data()));
}
void ScanNumericSqliteCast(benchmark::State& state) {
    double lo = strtod(c_PriceLo, nullptr), hi = strtod(c_PriceHi, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(SqliteFor(0)->ScanPriceCast(lo, hi, ScanBuffer().data()));
}
void ScanNumericSqliteReal(benchmark::State& state) {
    double lo = strtod(c_PriceLo, nullptr), hi = strtod(c_PriceHi, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(SqliteFor(0)->ScanPriceReal(lo, hi, ScanBuffer().data()));
}

// ---- All rows ----

void AllRowsKx(benchmark::State& state) {
    HostBlock b(c_SmallItemTable, "AllDataOutput", {});
    long lBytes = 0;
    for (auto _ : state) lBytes += KxQuery(b, ScanBuffer().data());
    state.SetBytesProcessed(lBytes);
}
void AllRowsRaw(benchmark::State& state) {
    long lBytes = 0;
    for (auto _ : state) lBytes += RawAllRows(Data(), ScanBuffer().data());
    state.SetBytesProcessed(lBytes);
}
void AllRowsMemcpy(benchmark::State& state) {
    static std::vector<char> s_text = Buffer(32u << 20);
    long lLen = RawAllRows(Data(), s_text.data());
    for (auto _ : state) {
        memcpy(ScanBuffer().data(), s_text.data(), (size_t)lLen + 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(lLen * (long)state.iterations());
}

// ---- Agreement of the implementations, checked before any timing ----

int s_failures = 0;

void Expect(bool bOk, const std::string& what) {
    if (!bOk) {
        fprintf(stderr, "kx_bench: check failed: %s\n", what.c_str());
        s_failures++;
    }
}

std::string KxText(HostBlock& b, std::vector<char>& out, int* prc) {
    *prc = KxQuery(b, out.data());
    return out.data();
}

void CheckAgreement() {
    std::vector<char> a = Buffer(32u << 20), r = Buffer(32u << 20);
    const Published& d = Data();
    int rc;
    HostBlock point(c_ItemTable, c_ByKey, {{"key", ""}});
    for (size_t i = 0; i < 1000; i++) {
        for (const std::vector<std::string>* keys : {&s_hitKeys, &s_missKeys}) {
            const char* cKey = KeyAt(*keys, i * 61);
            point.SetValue(0, cKey);
            std::string kx = KxText(point, a, &rc);
            Expect(keys == &s_hitKeys ? rc > 0 && (size_t)rc == kx.size() : rc == 0,
                   "kx point rc for " + std::string(cKey));
            RawPointQuery(d, cKey, r.data());
            Expect(kx == r.data(), "raw point text for " + std::string(cKey));
            SqliteFor(0)->PointQuery(cKey, r.data());
            Expect(kx == r.data(), "sqlite point text for " + std::string(cKey));
            LmdbPointQuery(0, cKey, r.data());
            Expect(kx == r.data(), "lmdb point text for " + std::string(cKey));
        }
    }
    std::string cat = Padded(c_Cat, c_ColumnSizes[COL_CAT]);
    HostBlock byCat(c_ItemTable, c_ByCat, {{"cat", c_Cat}});
    std::string kx = KxText(byCat, a, &rc);
    Expect(rc > 0 && (size_t)rc == kx.size(), "kx text scan rc");
    RawScanCategory(d, cat.c_str(), r.data());
    Expect(kx == r.data(), "raw text scan");
    SqliteFor(0)->ScanCategory(cat, r.data());
    Expect(kx == r.data(), "sqlite text scan");
    long lTextRows = (long)std::count(kx.begin(), kx.end(), '\n') - 1;

    HostBlock byPrice(c_ItemTable, c_ByPrice, {{"lo", c_PriceLo}, {"hi", c_PriceHi}});
    kx = KxText(byPrice, a, &rc);
    Expect(rc > 0 && (size_t)rc == kx.size(), "kx numeric scan rc");
    RawScanPriceStrtold(d, strtold(c_PriceLo, nullptr), strtold(c_PriceHi, nullptr), r.data());
    Expect(kx == r.data(), "raw strtold numeric scan");
    RawScanPriceFixed(d, c_PriceLoCents, c_PriceHiCents, r.data());
    Expect(kx == r.data(), "raw fixed-point numeric scan");
    SqliteFor(0)->ScanPriceCast(strtod(c_PriceLo, nullptr), strtod(c_PriceHi, nullptr), r.data());
    Expect(kx == r.data(), "sqlite cast numeric scan");
    SqliteFor(0)->ScanPriceReal(strtod(c_PriceLo, nullptr), strtod(c_PriceHi, nullptr), r.data());
    Expect(kx == r.data(), "sqlite real numeric scan");
    long lNumericRows = (long)std::count(kx.begin(), kx.end(), '\n') - 1;

    HostBlock all(c_SmallItemTable, "AllDataOutput", {});
    kx = KxText(all, a, &rc);
    Expect(rc > 0 && (size_t)rc == kx.size(), "kx all rows rc");
    RawAllRows(d, r.data());
    Expect(kx == r.data(), "raw all rows");
    if (s_failures) {
        fprintf(stderr, "kx_bench: %d checks failed; no timings taken\n", s_failures);
        exit(1);
    }
    fprintf(stderr, "kx_bench: all implementations agree (text scan %ld rows, numeric scan %ld rows)\n", lTextRows,
            lNumericRows);
}

void Register() {
    using benchmark::RegisterBenchmark;
    struct {
        const char* cName;
        void (*fn)(benchmark::State&, const std::vector<std::string>*);
    } points[] = {{"kx", PointKx}, {"raw", PointRaw}, {"sqlite", PointSqlite}, {"lmdb", PointLmdb}};
    for (auto& p : points) RegisterBenchmark((std::string("point_hit/") + p.cName).c_str(), p.fn, &s_hitKeys);
    for (auto& p : points) RegisterBenchmark((std::string("point_miss/") + p.cName).c_str(), p.fn, &s_missKeys);
    RegisterBenchmark("scan_text/kx", ScanTextKx)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("scan_text/raw", ScanTextRaw)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("scan_text/sqlite", ScanTextSqlite)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("scan_numeric/kx", ScanNumericKx)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("scan_numeric/raw_strtold", ScanNumericRawStrtold)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("scan_numeric/raw_fixed", ScanNumericRawFixed)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("scan_numeric/sqlite_cast", ScanNumericSqliteCast)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("scan_numeric/sqlite_real", ScanNumericSqliteReal)->Unit(benchmark::kMillisecond);
    RegisterBenchmark("all_rows_100k/kx", AllRowsKx)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("all_rows_100k/raw", AllRowsRaw)->Unit(benchmark::kMicrosecond);
    RegisterBenchmark("all_rows_100k/memcpy", AllRowsMemcpy)->Unit(benchmark::kMicrosecond);
    for (auto& p : points) {
        RegisterBenchmark((std::string("point_threads/") + p.cName).c_str(), p.fn, &s_hitKeys)
            ->ThreadRange(1, 16)
            ->UseRealTime();
    }
    struct {
        const char* cName;
        void (*fn)(benchmark::State&);
    } latencies[] = {{"kx", LatencyKx}, {"raw", LatencyRaw}, {"sqlite", LatencySqlite}, {"lmdb", LatencyLmdb}};
    for (auto& l : latencies)
        RegisterBenchmark((std::string("point_latency/") + l.cName).c_str(), l.fn)
            ->Threads(1)
            ->Threads(8)
            ->UseRealTime();
}

}  // namespace
}  // namespace kxb

int main(int argc, char** argv) {
    using namespace kxb;
    const char* cRecords = getenv("KX_BENCH_RECORDS");
    long lRecords = cRecords ? atol(cRecords) : 1000000;
    if (lRecords < 1000) lRecords = 1000;
    fprintf(stderr, "kx_bench: publishing %ld records ...\n", lRecords);
    Setup(lRecords);
    for (size_t i = 0; i < c_KeyCount; i++) {
        unsigned long h = (i + 1) * 0x9E3779B97F4A7C15ul;
        s_hitKeys.push_back(KeyOf((long)((h >> 20) % (unsigned long)lRecords), lRecords));
        s_missKeys.push_back(MissingKey((long)((h >> 24) % (unsigned long)lRecords), lRecords));
    }
    // The first query attaches the management segment and both faces; from then on the segments
    // need no key, so they are marked for removal and go with the process.
    {
        HostBlock b(c_ItemTable, c_ByKey, {{"key", s_hitKeys[0]}});
        std::vector<char> out = Buffer(1 << 16);
        if (KxQuery(b, out.data()) <= 0) {
            fprintf(stderr, "kx_bench: the first query failed; see %s\n", getenv("KX_LogFileName"));
            return 2;
        }
    }
    ReleaseSegments();
    fprintf(stderr, "kx_bench: building the SQLite and LMDB copies ...\n");
    SqliteSetup(Data());
    LmdbSetup(Data());
    const char* cSkip = getenv("KX_BENCH_SKIP_CHECK");
    if (!cSkip || strcmp(cSkip, "1") != 0) CheckAgreement();

    benchmark::AddCustomContext("records", std::to_string(lRecords));
    benchmark::AddCustomContext("record_bytes", std::to_string(c_RecordLen));
    benchmark::Initialize(&argc, argv);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    struct stat st;
    const char* cLog = getenv("KX_LogFileName");
    if (cLog && stat(cLog, &st) == 0 && st.st_size > 0)
        fprintf(stderr, "kx_bench: warning: the library logged %ld bytes of errors\n", (long)st.st_size);
    return 0;
}
