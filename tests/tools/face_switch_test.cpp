// Republishing while readers run: threads of this process query a table through the shared
// library without pause while kxshm publishes two versions of it in turn. Every result must be
// one whole version (its own row count, one version mark throughout, sequence numbers in order),
// never a mix, and a query right after each publish sees the version just published.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <thread>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;
using kxtool::TempDir;

const char c_Manifest[] = R"([[group]]
name = "SNAP"

[[group.table]]
id = "SNAP"
number = 1
data = "snap.tsv"
columns = [{ name = "VER", size = 2 }, { name = "SEQ", size = 6 }, { name = "PAD", size = 40 }]
)";

const int c_Rows[3] = {0, 300, 700};  // rows of version 1 and version 2

std::string Data(int version) {
    std::string s = "VER\tSEQ\tPAD\n";
    for (int i = 0; i < c_Rows[version]; ++i) s += std::to_string(version) + "\t" + std::to_string(i) + "\tx\n";
    return s;
}

typedef int (*LogicFn)(int, char (*)[256]);
typedef void (*GetDataFn)(char*);

struct Library {
    LogicFn logic = nullptr;
    GetDataFn getData = nullptr;
};

// One AllDataOutput query; the version it saw (1 or 2), or 0 with *why set.
int ReadOnce(const Library& lib, std::string* why) {
    char block[3][256] = {"reader", "SNAP", "AllDataOutput"};
    int rc = lib.logic(2, block);
    std::vector<char> buf(rc > 0 ? (size_t)rc + 1 : 4096, ' ');
    lib.getData(buf.data());
    if (rc <= 0) {
        *why = "rc " + std::to_string(rc);
        return 0;
    }
    std::string text(buf.data(), (size_t)rc);
    size_t pos = text.find('\n') + 1;  // past the header line
    int version = text[pos] - '0';
    if (version != 1 && version != 2) {
        *why = "no version mark";
        return 0;
    }
    for (int seq = 0; pos < text.size(); ++seq) {
        size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end - pos);
        if (line[0] - '0' != version || atoi(line.c_str() + 3) != seq || seq >= c_Rows[version]) {
            *why = "version " + std::to_string(version) + " torn at row " + std::to_string(seq) + ": " + line;
            return 0;
        }
        pos = end + 1;
    }
    size_t rows = 0;
    for (char ch : text) rows += ch == '\n';
    if ((int)rows - 1 != c_Rows[version]) {
        *why = "version " + std::to_string(version) + " with " + std::to_string(rows - 1) + " rows";
        return 0;
    }
    return version;
}

TEST(FaceSwitch, ReadersSeeOneWholeVersionAcrossRepublishes) {
    PrivateKey key;
    TempDir dir;
    dir.Write("m.toml", c_Manifest);
    auto publish = [&](int version) {
        dir.Write("snap.tsv", Data(version));
        // Room for the larger version in faces made for the smaller one.
        return kxtool::RunPublish(key, dir.path(), {"--spare", "4"}, 100);
    };
    RunResult first = publish(1);
    ASSERT_EQ(first.status, 0) << first.err;

    // The library reads these once, on its first query in this process.
    setenv("KX_SHM1001_MEMORYID", key.text().c_str(), 1);
    setenv("KX_LogFileName", (dir.path() + "/kx.log").c_str(), 1);
    void* handle = dlopen(kxtool::LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    Library lib;
    lib.logic = (LogicFn)dlsym(handle, "_Z16KX_SHM0011_logiciPA256_c");
    lib.getData = (GetDataFn)dlsym(handle, "_Z18KX_SHM0011_getDataPc");
    ASSERT_TRUE(lib.logic && lib.getData);

    std::atomic<bool> stop{false};
    const int c_Readers = 4;
    std::vector<std::vector<std::string>> faults(c_Readers);
    std::vector<long> reads(c_Readers, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < c_Readers; ++t) {
        readers.emplace_back([&, t] {
            while (!stop.load()) {
                std::string why;
                if (ReadOnce(lib, &why) == 0 && faults[t].size() < 5) faults[t].push_back(why);
                ++reads[t];
            }
        });
    }
    for (int round = 0; round < 8; ++round) {
        int version = round % 2 == 0 ? 2 : 1;
        RunResult r = publish(version);
        EXPECT_EQ(r.status, 0) << r.err;
        std::string why;
        EXPECT_EQ(ReadOnce(lib, &why), version) << why;
    }
    stop = true;
    for (std::thread& th : readers) th.join();
    for (int t = 0; t < c_Readers; ++t) {
        EXPECT_GT(reads[t], 0);
        for (const std::string& f : faults[t]) ADD_FAILURE() << "reader " << t << ": " << f;
    }
}

}  // namespace
