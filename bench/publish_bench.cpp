// The publish workload: a 1,000,000-row TSV of 72-byte records with one index on the 12-byte key,
// published through the publisher's own code (manifest and data file read, the group's image laid
// out, written into a face and checked there) and imported by SQLite into an in-memory table
// followed by the same index (prepared INSERTs in one transaction, then CREATE INDEX: what the
// sqlite3 shell's import does, through the C API), in one run.
//
//   publish/kx             LoadManifest + BuildImages (layout) + WriteGroupImage into a new segment
//   publish/kx_rewrite     the same into a face written before, and the rest of it cleared
//   publish/kx_step_read   its steps alone: LoadManifest (manifest and data file read),
//   publish/kx_step_layout PlanDataImage and WriteDataImage of the loaded table,
//   publish/kx_step_check  CheckFace of the built image
//   publish/sqlite         read and split the same file, INSERT each row, CREATE INDEX
//
// Both read the file from the page cache and split it on tabs and line feeds themselves.
//
// Environment: KX_BENCH_RECORDS (rows, default 1,000,000). "kx_publish_bench --write DIR" only
// writes m.toml and items.tsv into DIR (for measuring a real "kxshm publish" run) and exits.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "bench_data.h"
#include "face_check.h"
#include "manifest.h"
#include "publish_plan.h"
#include "segment_writer.h"

namespace kxb {
namespace {

[[noreturn]] void Die(const std::string& what) {
    fprintf(stderr, "kx_publish_bench: %s\n", what.c_str());
    exit(1);
}

long Records() {
    const char* s = getenv("KX_BENCH_RECORDS");
    return s && *s ? atol(s) : 1000000;
}

void WriteFile(const std::string& path, const std::string& text) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size() || fclose(f) != 0) Die("cannot write " + path);
}

// The manifest of the item table (KEY, CAT, NAME, PRICE, QTY, NOTE: 72 bytes) indexed on KEY.
std::string Manifest() {
    std::string m = "[[group]]\nname = \"G\"\n\n[[group.table]]\nid = \"ITEM\"\nnumber = 1\ndata = \"items.tsv\"\n";
    m += "columns = [\n";
    for (int c = 0; c < COL_COUNT; ++c)
        m += "  { name = \"" + std::string(c_ColumnNames[c]) + "\", size = " + std::to_string(c_ColumnSizes[c]) +
             " },\n";
    m += "]\n\n[[group.table.pattern]]\nname = \"BY_KEY\"\ncondition = \"KEY = ?\"\nparams = [\"key\"]\nindex = true\n";
    return m;
}

void WriteInput(const std::string& dir, long lRecords) {
    std::string tsv;
    tsv.reserve((size_t)lRecords * 64);
    for (int c = 0; c < COL_COUNT; ++c) tsv += std::string(c_ColumnNames[c]) + (c + 1 < COL_COUNT ? "\t" : "\n");
    for (long n = 0; n < lRecords; ++n) {
        std::vector<std::string> v = RecordValues(n, lRecords);
        for (int c = 0; c < COL_COUNT; ++c) tsv += v[(size_t)c] + (c + 1 < COL_COUNT ? "\t" : "\n");
    }
    WriteFile(dir + "/items.tsv", tsv);
    WriteFile(dir + "/m.toml", Manifest());
}

std::string s_dir;
// The face of a group published before: as large as the publisher makes a new face (twice the
// image), touched once before timing, as a face written before is.
std::vector<unsigned char> s_face;

double Ms(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The publisher's steps: read the manifest and data file, lay out the image, write it into a face
// and check it there, as publish does. A first publish writes a face it has just created (fresh
// from the kernel, every page faulted in by the write); a publish of changed data writes the face
// written before and clears what lies after the image. Counters: the share of each step (ms) and
// the bytes published.
void PublishInto(benchmark::State& state, bool fresh) {
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
        Clock::time_point t0 = Clock::now();
        kxshm::Manifest m;
        kxshm::Problems problems;
        if (!kxshm::LoadManifest(s_dir + "/m.toml", &m, &problems)) Die("manifest refused: " + problems.items()[0]);
        Clock::time_point t1 = Clock::now();
        std::vector<kxshm::GroupPlan> plans;
        if (!kxshm::BuildImages(m, &plans)) Die("image refused");
        Clock::time_point t2 = Clock::now();
        const kxshm::GroupPlan& p = plans[0];
        kxw::Segment segment;
        std::string err;
        unsigned char* face = s_face.data();
        if (fresh) {
            if (!segment.Create(s_face.size(), 0600, &err) || !segment.data()) Die("face segment: " + err);
            face = segment.data();
        }
        if (!kxshm::WriteGroupImage(p, face)) Die("written image fails its check");
        if (!fresh) memset(face + p.image.size(), 0, s_face.size() - p.image.size());
        benchmark::DoNotOptimize(face);
        Clock::time_point t3 = Clock::now();
        state.counters["read_ms"] = Ms(t0, t1);
        state.counters["layout_ms"] = Ms(t1, t2);
        state.counters["write_check_ms"] = Ms(t2, t3);
        state.counters["bytes"] = (double)p.image.size();
    }
}

void PublishKx(benchmark::State& state) { PublishInto(state, true); }
void RepublishKx(benchmark::State& state) { PublishInto(state, false); }

// The steps one by one, each on the result of the one before (made once, outside the timing).
kxshm::Manifest LoadOnce() {
    kxshm::Manifest m;
    kxshm::Problems problems;
    if (!kxshm::LoadManifest(s_dir + "/m.toml", &m, &problems)) Die("manifest refused: " + problems.items()[0]);
    return m;
}

void StepRead(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(LoadOnce().groups.size());
}

// Layout and write into the face written before, the records kept for the next repetition.
void StepLayout(benchmark::State& state) {
    kxshm::Manifest m = LoadOnce();
    std::vector<kxw::Table> tables = {m.groups[0].tables[0].table};
    for (auto _ : state) {
        kxw::DataImagePlan plan;
        std::string err;
        if (!kxw::PlanDataImage(tables, &plan, &err)) Die("image refused: " + err);
        kxw::WriteDataImage(plan, s_face.data());
        benchmark::DoNotOptimize(s_face.data());
    }
}

void StepCheck(benchmark::State& state) {
    std::vector<unsigned char> img;
    std::string err;
    if (!kxw::BuildDataImage({LoadOnce().groups[0].tables[0].table}, &img, &err)) Die("image refused: " + err);
    for (auto _ : state) {
        kxshm::FaceInfo info;
        std::vector<std::string> faults;
        kxshm::CheckFace(kxq::SegmentView{img.data(), img.size()}, &info, &faults);
        if (!faults.empty()) Die("check: " + faults[0]);
    }
}

void Exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) Die(std::string("sqlite: ") + (err ? err : sql));
}

// The file read in pieces and cut on tabs and line feeds, each row bound and inserted.
void ImportSqlite(sqlite3* db, const std::string& path) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO item VALUES (?, ?, ?, ?, ?, ?)", -1, &st, nullptr) != SQLITE_OK)
        Die("sqlite prepare");
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) Die("cannot open " + path);
    std::vector<char> buf(1 << 20);
    size_t have = 0;
    bool header = true;
    for (;;) {
        ssize_t got = read(fd, buf.data() + have, buf.size() - have);
        if (got <= 0) break;
        size_t end = have + (size_t)got, pos = 0;
        for (;;) {
            char* nl = (char*)memchr(buf.data() + pos, '\n', end - pos);
            if (!nl) break;
            if (header) {
                header = false;
            } else {
                const char* p = buf.data() + pos;
                int col = 1;
                for (;;) {
                    const char* tab = (const char*)memchr(p, '\t', (size_t)(nl - p));
                    const char* stop = tab ? tab : nl;
                    sqlite3_bind_text(st, col++, p, (int)(stop - p), SQLITE_STATIC);
                    if (!tab) break;
                    p = tab + 1;
                }
                if (sqlite3_step(st) != SQLITE_DONE) Die("sqlite insert");
                sqlite3_reset(st);
            }
            pos = (size_t)(nl - buf.data()) + 1;
        }
        have = end - pos;
        memmove(buf.data(), buf.data() + pos, have);
    }
    close(fd);
    sqlite3_finalize(st);
}

void PublishSqlite(benchmark::State& state) {
    for (auto _ : state) {
        sqlite3* db = nullptr;
        if (sqlite3_open(":memory:", &db) != SQLITE_OK) Die("sqlite open");
        Exec(db, "CREATE TABLE item (key TEXT, cat TEXT, name TEXT, price TEXT, qty TEXT, note TEXT)");
        Exec(db, "BEGIN");
        ImportSqlite(db, s_dir + "/items.tsv");
        Exec(db, "COMMIT");
        Exec(db, "CREATE INDEX item_key ON item (key)");
        sqlite3_close(db);
    }
}

BENCHMARK(PublishKx)->Name("publish/kx")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(RepublishKx)->Name("publish/kx_rewrite")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StepRead)->Name("publish/kx_step_read")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StepLayout)->Name("publish/kx_step_layout")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(StepCheck)->Name("publish/kx_step_check")->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(PublishSqlite)->Name("publish/sqlite")->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kxb

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--write") == 0) {
        kxb::WriteInput(argv[2], kxb::Records());
        return 0;
    }
    const char* tmp = getenv("TMPDIR");
    std::string dirTmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kx_publish_bench.XXXXXX";
    std::vector<char> d(dirTmpl.begin(), dirTmpl.end());
    d.push_back(0);
    if (!mkdtemp(d.data())) kxb::Die("cannot make a temporary directory");
    kxb::s_dir = d.data();
    kxb::WriteInput(kxb::s_dir, kxb::Records());
    kxb::s_face.assign(2 * (size_t)kxb::Records() * (kxb::c_RecordLen + kxb::c_IndexRowLen) + (1 << 20), 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink((kxb::s_dir + "/items.tsv").c_str());
    unlink((kxb::s_dir + "/m.toml").c_str());
    rmdir(kxb::s_dir.c_str());
    return 0;
}
