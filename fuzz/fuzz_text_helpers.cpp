// libFuzzer's entry to the text_helpers target; the target itself is run_text_helpers.cpp, which the
// replay test runs too.
#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return kxf::FuzzTextHelpers(data, size); }
