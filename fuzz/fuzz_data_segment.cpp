// libFuzzer's entry to the data_segment target; the target itself is run_data_segment.cpp, which the
// replay test runs too.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return kxf::FuzzDataSegment(data, size); }
