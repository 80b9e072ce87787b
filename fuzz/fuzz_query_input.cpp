// libFuzzer's entry to the query_input target; the target itself is run_query_input.cpp, which the
// replay test runs too.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return kxf::FuzzQueryInput(data, size); }
