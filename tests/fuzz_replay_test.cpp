// Replays every stored fuzz input (seeds and every crash ever found) through the same target
// functions the fuzzers run (fuzz/run_<target>.cpp, linked here as they are), so the normal test
// run keeps each fixed fault fixed.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_targets.h"
#include "fuzz_world.h"

namespace {

std::string g_current;  // the input being replayed, named in every failure

void FailTest(const std::string& what) { ADD_FAILURE() << g_current << ": " << what; }

std::vector<std::string> CorpusFiles(const std::string& target) {
    std::string dir = std::string(KX_SOURCE_DIR) + "/fuzz/corpus/" + target;
    std::vector<std::string> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') files.push_back(dir + "/" + e->d_name);
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Target {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryStoredInputPassesItsChecks) {
    kxf::g_pfnFuzzFailure = FailTest;
    std::vector<std::string> files = CorpusFiles(GetParam().name);
    ASSERT_FALSE(files.empty()) << "no stored inputs for " << GetParam().name;
    for (const std::string& f : files) {
        g_current = f;
        if (getenv("KXF_TRACE")) fprintf(stderr, "%s\n", f.c_str());
        std::string bytes = ReadFile(f);
        GetParam().run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    printf("replayed %zu inputs of %s\n", files.size(), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values(Target{"data_segment", kxf::FuzzDataSegment},
                                           Target{"query_input", kxf::FuzzQueryInput},
                                           Target{"text_helpers", kxf::FuzzTextHelpers},
                                           Target{"result_slots", kxf::FuzzResultSlots}),
                         [](const ::testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
