// publish --dry-run creates and changes nothing: on a fresh key it leaves no lock, state record or
// segment behind; on a published key every segment, the state record and the lock stay as they
// were; a lock or record it did not make is refused as a real publish refuses it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;
using kxtool::TempDir;
using ::testing::HasSubstr;

// Everything under a key's block a publish could leave or change: each segment (the state record
// included) with its id, change time and bytes, and the lock's id and value.
struct KeyState {
    std::map<key_t, std::vector<unsigned char>> bytes;
    std::map<key_t, std::pair<int, time_t>> ids;
    int semId = -1;
    int semValue = -1;
    bool operator==(const KeyState& o) const {
        return bytes == o.bytes && ids == o.ids && semId == o.semId && semValue == o.semValue;
    }
};

KeyState StateOf(const PrivateKey& key) {
    KeyState s;
    for (int i = 0; i < PrivateKey::c_Span; ++i) {
        int id = shmget(key.key() + i, 0, 0);
        struct shmid_ds ds;
        if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) continue;
        void* p = shmat(id, nullptr, SHM_RDONLY);
        if (p == (void*)-1) continue;
        const unsigned char* b = (const unsigned char*)p;
        s.bytes[key.key() + i].assign(b, b + ds.shm_segsz);
        s.ids[key.key() + i] = {id, ds.shm_ctime};
        shmdt(p);
    }
    s.semId = semget(key.key(), 0, 0);
    if (s.semId >= 0) s.semValue = semctl(s.semId, 0, GETVAL);
    return s;
}

class DryRun : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("m.toml", kxtool::c_ItemManifest);
        dir.Write("items.tsv", "CODE\tNAME\tPRICE\nA01\tPEN\t100\n");
    }
    RunResult Dry(const std::vector<std::string>& options = {}) {
        std::vector<std::string> args = {"publish", "--dry-run", "--key", key.text()};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("m.toml");
        return kxtool::RunTool(args, dir.path());
    }
    std::string KeyText() const {
        char b[48];
        snprintf(b, sizeof b, "%d (0x%08x)", (int)key.key(), (unsigned)key.key());
        return b;
    }
    PrivateKey key;
    TempDir dir;
};

TEST_F(DryRun, AFreshKeyGetsNoLockNoRecordAndNoSegment) {
    RunResult r = Dry();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::MatchesRegex("table ITEM: added to group G\n"
                                               "group G: [0-9]+ bytes, new at position 0, faces of 4096 bytes\n"
                                               "dry run: nothing written under key [0-9]+ \\(0x[0-9a-f]{8}\\)\n"));
    EXPECT_THAT(r.out, HasSubstr("under key " + KeyText() + "\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(key.HasWriterState()) << "the dry run made the key's lock or state record";
    EXPECT_TRUE(key.Existing().empty()) << "the dry run made segments";
    // The key is as new: a real publish after it adds the table.
    RunResult real = kxtool::RunPublish(key, dir.path());
    ASSERT_EQ(real.status, 0) << real.err;
    EXPECT_THAT(real.out, HasSubstr("table ITEM: added to group G\n"));
}

TEST_F(DryRun, APublishedKeyStaysAsItWas) {
    struct Case {
        const char* name;
        bool loseRecord;  // the state record removed by hand: the dry run plans with --adopt
    };
    for (const Case c : {Case{"published", false}, Case{"state record lost", true}}) {
        SCOPED_TRACE(c.name);
        dir.Write("items.tsv", "CODE\tNAME\tPRICE\nA01\tPEN\t100\n");
        ASSERT_EQ(kxtool::RunPublish(key, dir.path()).status, 0);
        if (c.loseRecord) shmctl(shmget(key.key() + kxtool::c_StateKeyOffset, 0, 0), IPC_RMID, nullptr);
        dir.Write("items.tsv", "CODE\tNAME\tPRICE\nA01\tPEN\t100\nA02\tINK\t20\n");
        KeyState before = StateOf(key);
        ASSERT_GE(before.semId, 0);
        RunResult r = Dry(c.loseRecord ? std::vector<std::string>{"--adopt"} : std::vector<std::string>{});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_THAT(r.out, HasSubstr("table ITEM: changed (group G)\ngroup G: "));
        EXPECT_THAT(r.out, HasSubstr(" bytes into face B of 4096 bytes\ndry run: nothing written under key "));
        EXPECT_TRUE(StateOf(key) == before) << "the dry run changed a segment, the state record or the lock";
        key.RemoveAll();
    }
}

TEST_F(DryRun, TakesTheLockOfAPublishedKey) {
    ASSERT_EQ(kxtool::RunPublish(key, dir.path()).status, 0);
    // A writer stopped right after it took the lock (its first semop).
    pid_t writer = kxtool::StartTool({"publish", "--grace-ms", "0", "--key", key.text(), "m.toml"}, dir.path(),
                                     kxtool::ShimEnv("stop", 1, "semop"));
    int st = 0;
    ASSERT_EQ(waitpid(writer, &st, WUNTRACED), writer);
    ASSERT_TRUE(WIFSTOPPED(st));
    RunResult r = Dry({"--no-wait"});
    kill(writer, SIGCONT);
    ASSERT_EQ(waitpid(writer, &st, 0), writer);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "kxshm: publish: another writer holds the lock of key " + KeyText() + "\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(DryRun, ALockOrRecordItDidNotMakeIsRefusedAndKept) {
    struct Case {
        const char* name;
        bool lock;  // plant a lock (else a state record)
        std::string refusal;
    };
    const Case cases[] = {
        {"lock open to every user", true,
         "mode 0666, 1 semaphores) is not this user's publisher lock; nothing was done"},
        {"record of another size", false, "is not the state record of key " + KeyText() + ": it has 4096 bytes, not "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int planted = c.lock ? semget(key.key(), 1, IPC_CREAT | IPC_EXCL | 0666)
                             : shmget(key.key() + kxtool::c_StateKeyOffset, 4096, IPC_CREAT | IPC_EXCL | 0600);
        ASSERT_GE(planted, 0);
        KeyState before = StateOf(key);
        RunResult r = Dry();
        EXPECT_EQ(r.status, 3);
        EXPECT_THAT(r.err, HasSubstr(c.refusal));
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(StateOf(key) == before) << "the refused dry run made or changed something";
        key.RemoveAll();
    }
}

}  // namespace
