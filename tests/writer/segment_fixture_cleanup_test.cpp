// The test world removes its segments and its temporary directory when its process ends: normally,
// or killed by a fatal signal; a forked child that dies leaves its parent's world alone. Each case
// runs the world in a child process; this process never creates one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/segment_fixture.h"

namespace {

enum Ending { EXIT_NORMALLY, ABORT, SEGFAULT, GRANDCHILD_ABORTS };

struct WorldFacts {
    key_t keys[5];
    char dir[200];
};

// In the child: builds a world, reports its keys and directory, then ends as asked.
[[noreturn]] void RunChild(int fd, Ending ending) {
    kxt::TestWorld& w = kxt::TestWorld::Get();
    w.EnsureFaces(0);
    w.EnsureFaces(1, 4096);
    WorldFacts f{};
    f.keys[0] = w.ManagementKey();
    f.keys[1] = w.FaceKey(0, kxt::FACE_A);
    f.keys[2] = w.FaceKey(0, kxt::FACE_B);
    f.keys[3] = w.FaceKey(1, kxt::FACE_A);
    f.keys[4] = w.FaceKey(1, kxt::FACE_B);
    std::string dir = w.LogPath().substr(0, w.LogPath().rfind('/'));
    snprintf(f.dir, sizeof f.dir, "%s", dir.c_str());
    if (write(fd, &f, sizeof f) != (ssize_t)sizeof f) _exit(3);
    close(fd);
    switch (ending) {
    case EXIT_NORMALLY: exit(0);
    case ABORT: abort();
    case SEGFAULT: raise(SIGSEGV); _exit(4);
    case GRANDCHILD_ABORTS: {
        pid_t g = fork();
        if (g == 0) abort();
        int st = 0;
        waitpid(g, &st, 0);
        bool intact = WIFSIGNALED(st) && shmget(f.keys[0], 0, 0) >= 0 && shmget(f.keys[4], 0, 0) >= 0;
        exit(intact ? 0 : 5);
    }
    }
    _exit(6);
}

TEST(SegmentFixtureCleanupTest, SegmentsAndDirectoryGoWithTheProcess) {
    struct Case {
        const char* name;
        Ending ending;
        int signal;  // 0: expect exit status 0
    } cases[] = {
        {"normal exit", EXIT_NORMALLY, 0},
        {"abort", ABORT, SIGABRT},
        {"segmentation fault", SEGFAULT, SIGSEGV},
        {"a forked child aborts first", GRANDCHILD_ABORTS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            RunChild(fds[1], c.ending);
        }
        close(fds[1]);
        WorldFacts f{};
        ssize_t got = read(fds[0], &f, sizeof f);
        close(fds[0]);
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_EQ(got, (ssize_t)sizeof f);
        if (c.signal) {
            ASSERT_TRUE(WIFSIGNALED(st));
            EXPECT_EQ(WTERMSIG(st), c.signal);
        } else {
            ASSERT_TRUE(WIFEXITED(st));
            EXPECT_EQ(WEXITSTATUS(st), 0);
        }
        for (key_t k : f.keys) {
            EXPECT_GT(k, 0);
            int id = shmget(k, 0, 0);
            EXPECT_EQ(id, -1) << "segment of key " << k << " is still there";
            if (id >= 0) shmctl(id, IPC_RMID, nullptr);
        }
        struct stat sb;
        EXPECT_NE(stat(f.dir, &sb), 0) << f.dir << " is still there";
    }
}

}  // namespace
