// Fuzz target: the bytes of a data segment.
//
// Hunts reads outside the segment and crashes, hangs and leaks on whatever a loader might have
// written: definitions with wild counts and offsets, column lists, pattern rows with bad field
// counts or unterminated fields, index areas and record positions pointing anywhere, records with
// any bytes. The management segment stays valid; each input becomes both faces of group FZ, which
// keep their size, and is queried with every block of DataSegmentBlocks() (all-rows, full scans,
// index searches, literals, a bad connective).
//
// Input: byte 0 selects the trace level (bits 0-1, so the log paths run too) and which blocks run
// (bits 2-3: s picks blocks s, s + 4 and s + 8 of the twelve, which keeps an input cheap); the rest
// is the segment image. The fuzzer executables take each query's first result buffer from
// result_buffer_pool.cpp rather than the sanitizer's heap.
#include <stddef.h>
#include <stdint.h>

#include "fuzz_targets.h"
#include "fuzz_world.h"

namespace kxf {

int FuzzDataSegment(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    World& w = World::Get();
    w.SetTraceLevel(TraceLevelFor(data[0]));
    w.LoadDataImage(data + 1, size - 1);
    const std::vector<Block>& blocks = DataSegmentBlocks();
    for (size_t i = (data[0] >> 2) & 3; i < blocks.size(); i += 4) {
        const Block& b = blocks[i];
        Outcome o = RunQuery(b);
        CheckOutcome(o, b[1] + "/" + b[2]);
        // The management segment is valid and FZ's flag is 1: resolution always succeeds.
        KXF_CHECK(o.rc >= -7, b[2] + ": result " + std::to_string(o.rc));
    }
    w.TrimLog();
    return 0;
}

}  // namespace kxf
