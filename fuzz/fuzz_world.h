// The world the fuzz targets query, and the checks they share.
//
// One world per process: a valid management segment naming three groups, "FZ" (whose two faces
// receive each fuzzed data-segment image), "VT" (a fixed valid table whose pattern area ends with
// one row that a fuzz input rewrites) and "NG" (a group the directory names but the list lacks).
// The library attaches a segment once per process and keeps it, so the segments keep their size
// for the whole run and every input is copied into them. Once the library has attached all of them
// (the world's first queries do that) they are marked for removal: they vanish with the process,
// however it ends, a crash included.
//
// Thread safety: the targets run on one thread at a time, as libFuzzer and the replay test call them.
#ifndef KX_FUZZ_WORLD_H
#define KX_FUZZ_WORLD_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "segment_writer.h"

namespace kxf {

// ---- Checks ----

// Called with a description when an input breaks an invariant. The default prints it and aborts,
// so libFuzzer keeps the input as a crash; the replay test installs a hook that fails the test.
extern void (*g_pfnFuzzFailure)(const std::string& what);
void Fail(const std::string& what);
#define KXF_CHECK(cond, what)                                                    \
    do {                                                                         \
        if (!(cond)) ::kxf::Fail(std::string(#cond " -- ") + std::string(what)); \
    } while (0)

// ---- Tables published in the world (also used by the seed generator) ----

// The FZ tables: "FZ_T" (codes, names, prices, quantities) and "FZ_U" (a small indexed table).
std::vector<kxw::Table> FuzzTables();
// The VT table "VT_T" with its fixed patterns.
kxw::Table ValidTable();

// One parameter block as rows 0..n; prmNum is rows.size() - 1.
using Block = std::vector<std::string>;
// The parameter blocks every data-segment input is queried with.
const std::vector<Block>& DataSegmentBlocks();

// ---- The world ----

// Trace levels a fuzz input selects with its first byte: errors only, detail, index trace.
long TraceLevelFor(uint8_t selector);

class World {
public:
    static World& Get();  // created on first use; aborts when the segments cannot be made

    void SetTraceLevel(long level);

    // Copies image into both faces of FZ (cut to the face size) and clears what the previous image
    // left behind it.
    void LoadDataImage(const uint8_t* image, size_t len);
    size_t DataFaceSize() const { return c_DataFaceSize; }

    // Rewrites the last pattern row of VT_T (both faces) with these encoded bytes, cut to the room
    // left in the face; the row count the table names stays the same.
    void LoadValidPatternRow(const std::vector<unsigned char>& row);

    // VT_T as the result text shows it: its header line, the length of a row line, and whether a
    // row line is the fields of recLen bytes of its data area (at any offset: an index may name a
    // record position inside a record) separated by tabs and ended by a line feed.
    const std::string& ValidHeader() const { return vtHeader; }
    size_t ValidRowLineLength() const { return vtRowLen; }
    bool IsValidRowLine(const char* line) const;

    // Keeps the log from growing without bound (checked every few hundred calls).
    void TrimLog();

    static const size_t c_DataFaceSize = 64u << 10;
    static const size_t c_ValidFaceSize = 256u << 10;

private:
    World();
    void Publish();
    void WarmUp();
    void RemoveSegments();

    unsigned char* mng = nullptr;
    unsigned char* dataFaces[2] = {nullptr, nullptr};
    unsigned char* validFaces[2] = {nullptr, nullptr};
    int shmIds[5] = {-1, -1, -1, -1, -1};
    key_t keys[5] = {0, 0, 0, 0, 0};
    size_t lastImageLen = 0;
    long vtRowPos = 0;  // offset of the rewritable pattern row in the VT faces
    size_t lastRowLen = 0;
    std::string vtHeader;
    std::string vtData;          // VT_T's data area
    std::vector<long> vtWidths;  // its column widths
    size_t vtRowLen = 0;
    std::string logDir, logPath;
    unsigned long trimCalls = 0;
};

// ---- Running a query ----

struct Outcome {
    int rc = 0;
    bool fetched = false;  // the fetch found a slot and copied its text
    std::string text;
};
// Runs KX_SHM0011_logic with the block, then fetches into a heap buffer exactly as long as the
// slot's text and its terminator (so an over-long copy is caught by the sanitizer). Checks that
// the fetch frees the thread's slot.
Outcome RunQuery(const Block& rows);
// The same with the 256-byte rows given raw (a row may fill all 256 bytes without a terminator).
Outcome RunQueryRaw(std::vector<char>& block, int prmNum);

// Checks common to every query on a valid management segment: a defined result code; a slot
// held exactly when the code says so; a positive result equal to the text's length; no text
// after the failures that come before the header line.
void CheckOutcome(const Outcome& o, const std::string& what);

}  // namespace kxf

#endif  // KX_FUZZ_WORLD_H
