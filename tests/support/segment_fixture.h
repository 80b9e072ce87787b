// The process-wide test world: one management segment and, per group position, two data segments,
// all under private keys and all removed when the process ends (normally, through gtest's
// environment teardown, atexit, or a SIGSEGV/SIGABRT/SIGBUS/SIGFPE/SIGTERM that is then re-raised).
//
// Why one world per process: the library attaches the management segment once, on its first query,
// and keeps it; it attaches the two faces of a group position once, on the first query for that
// group, and keeps them. So the segments stay the same for the whole test executable, and tests
// REWRITE their contents instead of making new ones. The world is created on first use; creating it
// sets "KX_SHM1001_MEMORYID" to the management key and "KX_LogFileName" to a file in a fresh
// temporary directory, so it must come before the first query of the process (Query() takes care
// of that).
//
// Thread safety: set up and rewrite the world from one thread, between queries; queries themselves
// may run on any number of threads.
#ifndef KX_TEST_SEGMENT_FIXTURE_H
#define KX_TEST_SEGMENT_FIXTURE_H

#include <stddef.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "segment_writer.h"

namespace kxt {

enum Face { FACE_A = 0, FACE_B = 1 };

// A group record to publish. Keys 0 mean "the world's segment for this position and face".
struct GroupSpec {
    std::string name;
    long flag = 1;
    key_t keyA = 0;
    key_t keyB = 0;
};

class TestWorld {
public:
    // The world of this process, created on the first call (aborts the test run if it cannot be).
    static TestWorld& Get();

    key_t ManagementKey() const;
    unsigned char* Management();  // the management segment, writable
    std::string LogPath() const;  // the file KX_LogFileName names

    // ---- Management segment ----
    void SetTraceLevel(long level);
    // Writes the group list: groups[i] at position i, then the ending empty record. Zero keys take
    // the world's segments of that position (created now, with the default size, if not yet).
    void SetGroups(const std::vector<GroupSpec>& groups);
    // Sets one group's face flag in place.
    void SetGroupFlag(int position, long flag);
    // Writes the directory (header and both faces).
    void SetDirectory(const kxw::Directory& dir);

    // ---- Data segments ----
    // Creates the two segments of a position with the given size unless they exist (the size of the
    // first use stays). The default size is 8 MiB.
    static constexpr size_t c_DefaultFaceSize = 8u << 20;
    void EnsureFaces(int position, size_t size = c_DefaultFaceSize);
    key_t FaceKey(int position, Face face);
    unsigned char* FaceData(int position, Face face);  // writable
    size_t FaceSize(int position, Face face);
    // Clears the face and writes the image of these tables into it; fails the current test (and
    // returns false) when the image cannot be built or does not fit. layout may be null.
    bool WriteTables(int position, Face face, const std::vector<kxw::Table>& tables,
                     kxw::ImageLayout* layout = nullptr);
    // Clears the face and writes raw bytes at offset 0.
    bool WriteImage(int position, Face face, const std::vector<unsigned char>& image);

    // One-call set-up of the common case: trace level, group "G0" at position 0 with flag 1, the
    // directory (flag 1, face A) listing every table id under "G0", and the tables written into
    // face A of position 0 (face B cleared). Returns false (and fails the test) on a writer error.
    bool Publish(const std::vector<kxw::Table>& tables, long traceLevel = 0);

    // ---- Log file ----
    std::string ReadLog() const;  // whole log file ("" when absent)
    void TruncateLog();

    // Removes every segment and the temporary directory; called at exit. Safe to call twice.
    void Teardown();

private:
    TestWorld();
    struct Impl;
    Impl* impl;
};

// ---- Running queries (through the library linked into the test) ----

// The outcome of KX_SHM0011_logic followed by KX_SHM0011_getData on the calling thread.
struct QueryResult {
    int rc = 0;
    bool fetched = false;  // the fetch copied a text (false: the buffer was left unchanged)
    std::string text;      // the fetched text, without its terminator
};

// rows[0..n] become a char[n+1][256] parameter block (each row cut to 255 bytes and terminated) and
// prmNum = n (rows.size() - 1; rows must hold at least 3 rows). Creates the world first. The fetch
// buffer holds rc + 1 bytes for a positive rc and fetchCapacity bytes otherwise.
QueryResult Query(const std::vector<std::string>& rows, size_t fetchCapacity = 8u << 20);
// Only KX_SHM0011_logic (no fetch); for tests of the slot protocol.
int QueryNoFetch(const std::vector<std::string>& rows);
// Only KX_SHM0011_getData, into a buffer of capacity bytes.
QueryResult FetchOnly(size_t capacity = 8u << 20);

// A field value padded with fill bytes to width, as it appears in a result row line.
std::string Padded(const std::string& value, size_t width);

}  // namespace kxt

#endif  // KX_TEST_SEGMENT_FIXTURE_H
