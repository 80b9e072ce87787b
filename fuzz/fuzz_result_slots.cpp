// libFuzzer's entry to the result_slots target; the target itself is run_result_slots.cpp, which the
// replay test runs too.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return kxf::FuzzResultSlots(data, size); }
