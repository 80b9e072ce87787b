// The writer lock of a management key: one lock whatever the environment of the writers, released
// by the kernel when a writer dies, and out of reach of other users (who can neither take it, nor
// change it or the publisher's state record, nor plant a lock of their own under the key).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;
using kxtool::TempDir;
using ::testing::HasSubstr;

struct Published {
    TempDir dir;
    Published() {
        dir.Write("m.toml", kxtool::c_ItemManifest);
        dir.Write("items.tsv", "CODE\tNAME\tPRICE\nA01\tPEN\t100\n");
    }
};

// publish with its own lock directory and runtime directory, as a cron job and a login shell have.
std::vector<std::string> PublishArgs(const PrivateKey& key, const std::string& lockDir, bool noWait) {
    std::vector<std::string> a = {"publish", "--grace-ms", "0", "--key", key.text(), "--lock-dir", lockDir};
    if (noWait) a.push_back("--no-wait");
    a.push_back("m.toml");
    return a;
}

TEST(WriterLock, WritersInDifferentEnvironmentsTakeOneLock) {
    PrivateKey key;
    Published m;
    TempDir cronDir, shellDir;
    // The first writer stops right after it took the lock (its first semop).
    std::vector<std::string> env = kxtool::ShimEnv("stop", 1, "semop");
    env.push_back("XDG_RUNTIME_DIR=" + cronDir.path());
    pid_t first = kxtool::StartTool(PublishArgs(key, cronDir.path(), false), m.dir.path(), env);
    int st = 0;
    ASSERT_EQ(waitpid(first, &st, WUNTRACED), first);
    ASSERT_TRUE(WIFSTOPPED(st));

    RunResult other =
        kxtool::RunTool(PublishArgs(key, shellDir.path(), true), m.dir.path(), {"XDG_RUNTIME_DIR=" + shellDir.path()});
    EXPECT_EQ(other.status, 3);
    EXPECT_THAT(other.err, HasSubstr("another writer holds the lock of key " + key.text()));
    EXPECT_TRUE(key.Existing().empty()) << "the second writer wrote while the first held the lock";

    kill(first, SIGCONT);
    ASSERT_EQ(waitpid(first, &st, 0), first);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
    EXPECT_EQ(kxtool::RunTool(PublishArgs(key, shellDir.path(), true), m.dir.path()).status, 0);
}

TEST(WriterLock, KernelReleasesTheLockOfAKilledWriter) {
    PrivateKey key;
    Published m;
    RunResult killed =
        kxtool::RunTool(PublishArgs(key, "/tmp", false), m.dir.path(), kxtool::ShimEnv("kill", 1, "semop"));
    ASSERT_EQ(killed.status, 128 + SIGKILL);
    RunResult next = kxtool::RunTool(PublishArgs(key, "/tmp", true), m.dir.path());
    EXPECT_EQ(next.status, 0) << next.err;
}

TEST(WriterLock, AnotherUserCanNeitherHoldNorAlterTheLockOrItsRecord) {
    KX_REQUIRE_ROOT();
    PrivateKey key;
    Published m;
    ASSERT_EQ(kxtool::RunTool(PublishArgs(key, "/tmp", true), m.dir.path()).status, 0);
    int semid = semget(key.key(), 0, 0);
    ASSERT_GE(semid, 0);
    int stateId = shmget(key.key() + kxtool::c_StateKeyOffset, 0, 0);
    ASSERT_GE(stateId, 0);
    int done = kxtool::RunAsNobody([&] {
        int mask = 0;
        struct sembuf take[2] = {{0, 0, IPC_NOWAIT}, {0, 1, IPC_NOWAIT}};
        if (semop(semid, take, 2) == 0) mask |= 1;
        if (semctl(semid, 0, SETVAL, 1) == 0) mask |= 2;
        if (semctl(semid, 0, IPC_RMID) == 0) mask |= 4;
        if (shmat(stateId, nullptr, 0) != (void*)-1) mask |= 8;  // the grace-time record
        if (shmctl(stateId, IPC_RMID, nullptr) == 0) mask |= 16;
        return mask;
    });
    EXPECT_EQ(done, 0) << "bits: 1 took the lock, 2 changed a semaphore, 4 removed the lock, 8 attached the "
                          "state record, 16 removed it";
    RunResult again = kxtool::RunTool(PublishArgs(key, "/tmp", true), m.dir.path());
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.err, "");
}

TEST(WriterLock, ALockPlantedByAnotherUserIsRefusedNotWaitedFor) {
    KX_REQUIRE_ROOT();
    const int modes[] = {0666, 0600};
    for (int mode : modes) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        PrivateKey key;
        Published m;
        ASSERT_EQ(kxtool::RunAsNobody([&] {
                      int id = semget(key.key(), 1, IPC_CREAT | IPC_EXCL | mode);
                      struct sembuf hold = {0, 1, 0};  // held for good: no undo
                      return id >= 0 && semop(id, &hold, 1) == 0 ? 0 : 1;
                  }),
                  0);
        RunResult r = kxtool::RunTool(PublishArgs(key, "/tmp", false), m.dir.path());
        EXPECT_EQ(r.status, 3);
        EXPECT_THAT(r.err, HasSubstr("is not this user's publisher lock"));
        EXPECT_TRUE(key.Existing().empty());
        kxtool::RemoveWriterLock(key.key());
    }
}

}  // namespace
