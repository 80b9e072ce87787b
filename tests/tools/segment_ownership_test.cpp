// The tool writes, switches and removes only segments it made (or adopted on request): a foreign
// segment under a key it uses, whether zero-filled, random, too small or another user's, is
// refused by publish, trace-level and remove, and keeps every byte.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <random>

#include "KX_SHMCOM.h"
#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;
using kxtool::TempDir;
using ::testing::HasSubstr;

// Creates a segment under key of size bytes, zero-filled or random, as the user nobody when asNobody.
bool Plant(key_t key, size_t size, int mode, bool asNobody, bool random) {
    auto make = [&] {
        int id = shmget(key, size, IPC_CREAT | IPC_EXCL | mode);
        if (id < 0) return 2;
        unsigned char* p = (unsigned char*)shmat(id, nullptr, 0);
        if (p == (void*)-1) return 3;
        std::mt19937 gen(7);
        if (random)
            for (size_t i = 0; i < size; ++i) p[i] = (unsigned char)gen();
        shmdt(p);
        return 0;
    };
    return (asNobody ? kxtool::RunAsNobody(make) : make()) == 0;
}

class Ownership : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("m.toml", kxtool::c_ItemManifest);
        dir.Write("items.tsv", "CODE\tNAME\tPRICE\nA01\tPEN\t100\n");
    }
    RunResult Tool(std::vector<std::string> args) {
        for (const std::string& a : key.Args()) args.push_back(a);
        return kxtool::RunTool(args, dir.path());
    }
    RunResult Publish(const std::vector<std::string>& options = {}) {
        return kxtool::RunPublish(key, dir.path(), options);
    }
    PrivateKey key;
    TempDir dir;
};

struct Foreign {
    const char* name;
    size_t size;
    int mode;
    bool nobody, random;
    bool adoptable;  // --adopt takes it over (it is ours, not world-writable and of the layout's size)
};

const Foreign c_Foreign[] = {
    {"zero-filled, ours but not made by the publisher", (size_t)KX_MNG_LAYOUT_END, 0640, false, false, true},
    {"random bytes", (size_t)KX_MNG_LAYOUT_END, 0640, false, true, true},
    {"too small", 4096, 0640, false, false, false},
    {"world-writable", (size_t)KX_MNG_LAYOUT_END, 0666, false, false, false},
    {"another user's", (size_t)KX_MNG_LAYOUT_END, 0644, true, false, false},
};

TEST_F(Ownership, AForeignManagementSegmentIsNeitherWrittenNorRemoved) {
    KX_REQUIRE_ROOT();
    for (const Foreign& f : c_Foreign) {
        SCOPED_TRACE(f.name);
        key.RemoveAll();
        ASSERT_TRUE(Plant(key.key(), f.size, f.mode, f.nobody, f.random));
        auto before = key.Snapshot();
        RunResult pub = Publish();
        EXPECT_EQ(pub.status, 3) << pub.out;
        EXPECT_THAT(pub.err, HasSubstr("is not one of this publisher's"));
        RunResult trace = Tool({"trace-level", "4"});
        EXPECT_EQ(trace.status, 3);
        RunResult rm = Tool({"remove"});
        EXPECT_EQ(rm.status, 3);
        EXPECT_THAT(rm.err, HasSubstr("nothing removed"));
        EXPECT_TRUE(key.Snapshot() == before) << "a foreign segment changed, or segments were made or removed";
        // Adoption takes over only what is ours, not world-writable and of the layout's size.
        RunResult adoptRemove = Tool({"remove", "--adopt"});
        EXPECT_EQ(adoptRemove.status, f.adoptable ? 0 : 3) << adoptRemove.err;
        EXPECT_EQ(key.Existing().empty(), f.adoptable);
        if (f.adoptable) {
            ASSERT_TRUE(Plant(key.key(), f.size, f.mode, f.nobody, f.random));
        }
        if (!f.random) {  // publish --adopt of random bytes would take them for a group list
            RunResult adopt = Publish({"--adopt"});
            EXPECT_EQ(adopt.status, f.adoptable ? 0 : 3) << adopt.err;
        }
    }
}

TEST_F(Ownership, AFaceReplacedByAnotherUserIsRefusedAndLeftByRemove) {
    KX_REQUIRE_ROOT();
    ASSERT_EQ(Publish().status, 0);
    key_t faceB = key.key() + 2;  // group position 0, face B: the face the next publish writes
    size_t size = 0;
    unsigned char* p = kxtool::AttachForWrite(faceB, &size);
    ASSERT_NE(p, nullptr);
    shmdt(p);
    ASSERT_EQ(shmctl(shmget(faceB, 0, 0), IPC_RMID, nullptr), 0);
    ASSERT_TRUE(Plant(faceB, size, 0644, true, true));
    auto before = key.Snapshot();

    RunResult pub = Publish();
    EXPECT_EQ(pub.status, 3);
    EXPECT_THAT(pub.err, HasSubstr("group G: the segment under key " + std::to_string((int)faceB)));
    EXPECT_THAT(pub.err, HasSubstr("it belongs to uid 65534"));
    EXPECT_TRUE(key.Snapshot() == before);

    RunResult rm = Tool({"remove"});
    EXPECT_EQ(rm.status, 3);
    EXPECT_THAT(rm.err, HasSubstr("left the segment under key " + std::to_string((int)faceB)));
    EXPECT_EQ(key.Existing(), std::vector<key_t>{faceB});
    EXPECT_TRUE(key.Snapshot().at(faceB) == before.at(faceB));
}

// A set published without a state record (an older kxshm, or the record removed by hand) is used
// again only after --adopt, which takes over the management segment and faces that hold data
// segments, never some other segment of the user that a group record names.
TEST_F(Ownership, AdoptionTakesOverOnlyWhatLooksPublished) {
    ASSERT_EQ(Publish().status, 0);
    kxtool::RemoveWriterLock(key.key());
    RunResult refused = Publish();
    EXPECT_EQ(refused.status, 3);
    EXPECT_THAT(refused.err, HasSubstr("this publisher did not make it"));
    EXPECT_THAT(refused.err, HasSubstr("run again with --adopt"));

    key_t faceB = key.key() + 2;
    size_t size = 0;
    unsigned char* p = kxtool::AttachForWrite(faceB, &size);
    ASSERT_NE(p, nullptr);
    shmdt(p);
    ASSERT_EQ(shmctl(shmget(faceB, 0, 0), IPC_RMID, nullptr), 0);
    ASSERT_TRUE(Plant(faceB, size, 0640, false, true));  // the user's, but no data segment
    auto before = key.Snapshot();
    RunResult adopt = Publish({"--adopt"});
    EXPECT_EQ(adopt.status, 3);
    EXPECT_THAT(adopt.err, HasSubstr("group G: the segment under key " + std::to_string((int)faceB)));
    EXPECT_THAT(adopt.err, HasSubstr("it does not hold a data segment"));
    EXPECT_TRUE(key.Snapshot() == before);

    ASSERT_EQ(shmctl(shmget(faceB, 0, 0), IPC_RMID, nullptr), 0);
    RunResult recreated = Publish({"--adopt"});  // the missing face is made afresh
    EXPECT_EQ(recreated.status, 0) << recreated.err;
    EXPECT_EQ(Publish().status, 0);
    EXPECT_EQ(Tool({"remove"}).status, 0);
    EXPECT_TRUE(key.Existing().empty());
}

TEST_F(Ownership, ModeIsCheckedAndAppliedToExistingSegments) {
    RunResult open = Publish({"--mode", "0666"});
    EXPECT_EQ(open.status, 2);
    EXPECT_THAT(open.err, HasSubstr("lets every user write"));
    EXPECT_TRUE(key.Existing().empty());

    ASSERT_EQ(Publish({"--mode", "0640"}).status, 0);
    RunResult tighter = Publish({"--mode", "0600"});
    ASSERT_EQ(tighter.status, 0) << tighter.err;
    EXPECT_THAT(tighter.out, HasSubstr("mode 0600 set on 3 existing segments"));
    for (key_t k : key.Existing()) {
        struct shmid_ds ds;
        ASSERT_EQ(shmctl(shmget(k, 0, 0), IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u) << "key " << k;
    }
    // The changed segments are still the publisher's: the next publish and remove use them.
    EXPECT_EQ(Publish().status, 0);
    EXPECT_EQ(Tool({"remove"}).status, 0);
    EXPECT_TRUE(key.Existing().empty());
}

TEST_F(Ownership, AnEmptyKeyIsAUsageError) {
    for (const char* cmd : {"publish", "remove", "trace-level", "inspect", "check", "query", "export"}) {
        SCOPED_TRACE(cmd);
        std::vector<std::string> args = {cmd, "--key", ""};
        if (std::string(cmd) == "publish") args.push_back("m.toml");
        if (std::string(cmd) == "query") args.insert(args.end(), {"ITEM", "AllDataOutput"});
        if (std::string(cmd) == "export") args.push_back("out");
        RunResult r = kxtool::RunTool(args, dir.path(), {"KX_SHM1001_MEMORYID=" + key.text()});
        EXPECT_EQ(r.status, 2);
        EXPECT_THAT(r.err, HasSubstr("--key is empty"));
    }
    EXPECT_TRUE(key.Existing().empty());
}

}  // namespace
