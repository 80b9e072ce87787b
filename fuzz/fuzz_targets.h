// The fuzz targets, one function per target that runs one input and checks it (run_<target>.cpp,
// where each target's opening comment says what it hunts and how it reads an input). The fuzzers
// call them from libFuzzer's entry (fuzz_<target>.cpp); the replay test calls them on every stored
// input. An input that breaks a check goes to g_pfnFuzzFailure (fuzz_world.h).
#ifndef KX_FUZZ_TARGETS_H
#define KX_FUZZ_TARGETS_H

#include <stddef.h>
#include <stdint.h>

namespace kxf {

int FuzzDataSegment(const uint8_t* data, size_t size);
int FuzzQueryInput(const uint8_t* data, size_t size);
int FuzzTextHelpers(const uint8_t* data, size_t size);
int FuzzResultSlots(const uint8_t* data, size_t size);

}  // namespace kxf

#endif  // KX_FUZZ_TARGETS_H
