// Every segment attach of the library fails in turn, by a missing segment, by a failing shmat, or by
// a management segment too small for its layout: the query gives -10 with its message and holds no
// slot, other groups go on, and once the segment can be attached the next query works.
//
// The management segment is attached once per process, so its cases run in fresh processes
// (death-test style). shmat is replaced in this executable so that a test can make the attach of
// one chosen segment fail while its lookup succeeds.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "KX_SHM0011.h"
#include "query/module_state.h"
#include "query/result_slots.h"
#include "sharedmemory_cls.h"
#include "support/segment_fixture.h"
#include "support/test_helpers.h"

namespace {

// The segment whose attach fails (-1: none), and how many attaches of it still fail.
int s_failId = -1;
int s_failCount = 0;

}  // namespace

extern "C" void* shmat(int shmid, const void* shmaddr, int shmflg) {
    if (shmid == s_failId && s_failCount > 0) {
        --s_failCount;
        errno = ENOMEM;
        return (void*)-1;
    }
    return (void*)syscall(SYS_shmat, shmid, shmaddr, shmflg);
}

namespace {

using kxt::Count;
using kxt::FreeKey;
using kxt::Padded;
using kxt::TestWorld;

kxw::Table TableNamed(const std::string& id) {
    kxw::Table t;
    t.tblId = id;
    t.columns = {{"ID", 8}};
    t.rows = {{id}};
    return t;
}
std::string TextOf(const std::string& id) { return "ID\n" + Padded(id, 8) + "\n"; }

// ---- The management segment, in fresh processes ----

enum MngFault { MNG_MISSING, MNG_SHMAT_FAILS, MNG_TOO_SMALL, MNG_ONE_BYTE_SHORT };

// Runs in a fresh process; exits 0 when every check holds, else prints why and exits 1.
[[noreturn]] void ManagementCase(MngFault fault) {
    std::string why;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) why += what + "\n";
    };
    TestWorld& w = TestWorld::Get();
    check(w.Publish({TableNamed("AT_T")}, 0), "publish");
    setenv("KX_LogLevel", "1", 1);
    kxw::Segment small;
    std::string err;
    key_t key = w.ManagementKey();
    if (fault == MNG_MISSING) key = FreeKey();
    if (fault == MNG_TOO_SMALL || fault == MNG_ONE_BYTE_SHORT) {
        const size_t size = fault == MNG_TOO_SMALL ? 4096 : (size_t)KX_MNG_LAYOUT_END - 1;
        check(small.Create(size, 0600, &err), "small segment: " + err);
        key = small.key();
    }
    if (fault == MNG_SHMAT_FAILS) {
        s_failId = shmget(key, 0, 0);
        s_failCount = 2;
    }
    setenv("KX_SHM1001_MEMORYID", std::to_string(key).c_str(), 1);
    const std::string idLine = "KX_SHM0011 共有メモリ取得エラー **** ID = ( " + std::to_string(key) + " )\n";
    for (int attempt = 0; attempt < 2; ++attempt) {
        kxt::QueryResult r = kxt::Query({"", "AT_T", "AllDataOutput"});
        check(r.rc == -10, "attempt " + std::to_string(attempt) + " gave " + std::to_string(r.rc));
        check(!r.fetched, "a slot is held after -10");
        check(kxq::initFlg == kxq::INIT_FAILED, "state after the failure: " + std::to_string(kxq::initFlg));
    }
    if (fault == MNG_SHMAT_FAILS)
        check(std::string(shmAcPtMng.getErrorMsg()) == "OpenSheredMemory実行時にshmatにてエラー検出" &&
                  shmAcPtMng.getErrorNo() == ENOMEM,
              std::string("recorded: ") + shmAcPtMng.getErrorMsg());
    check(!shmAcPtMng.checkSharedMemory(), "the object stays attached after a refused attach");
    std::string log = w.ReadLog();
    check(Count(log, idLine) == 2, "messages: " + log);

    // The segment can be had now: the next query attaches it and goes on.
    setenv("KX_SHM1001_MEMORYID", std::to_string(w.ManagementKey()).c_str(), 1);
    kxt::QueryResult r = kxt::Query({"", "AT_T", "AllDataOutput"});
    check(r.rc > 0 && r.text == TextOf("AT_T"), "after recovery: " + std::to_string(r.rc) + " " + r.text);
    log = w.ReadLog();
    check(Count(log, "共有メモリ初期化開始 **** START ****") == 1, "START lines: " + log);
    check(Count(log, "共有メモリ初期化終了 ****  END  ****") == 1, "END lines: " + log);
    small.Remove();  // exit() runs no destructor of this frame (the world removes its own at exit)
    fprintf(stderr, "%s", why.c_str());
    exit(why.empty() ? 0 : 1);
}

TEST(AttachFault, ManagementAttachFailsWithMinus10ThenTheNextQueryAttaches) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ManagementCase(MNG_MISSING), ::testing::ExitedWithCode(0), "") << "no segment under the key";
    EXPECT_EXIT(ManagementCase(MNG_SHMAT_FAILS), ::testing::ExitedWithCode(0), "") << "shmat fails";
    EXPECT_EXIT(ManagementCase(MNG_TOO_SMALL), ::testing::ExitedWithCode(0), "") << "segment smaller than the layout";
    // The world's management segment is exactly KX_MNG_LAYOUT_END bytes, which every other test attaches.
    EXPECT_EXIT(ManagementCase(MNG_ONE_BYTE_SHORT), ::testing::ExitedWithCode(0), "") << "one byte short of the layout";
    printf("attach faults injected by this test: 8\n");
}

// ---- A group's faces ----

struct FaceCase {
    const char* what;
    kxt::Face face;  // the face whose attach fails
    bool missing;    // true: no segment under its key; false: its shmat fails
};

TEST(AttachFault, EitherFaceFailingGivesMinus10UntilItCanBeAttached) {
    const FaceCase cases[] = {
        {"face A missing", kxt::FACE_A, true},
        {"face B missing", kxt::FACE_B, true},
        {"face A shmat fails", kxt::FACE_A, false},
        {"face B shmat fails", kxt::FACE_B, false},
    };
    const int n = (int)(sizeof cases / sizeof cases[0]);
    TestWorld& w = TestWorld::Get();
    // Group position 0 stays sound; position p + 1 belongs to case p. Each position is attached
    // once per process, so every case has its own.
    std::vector<kxt::GroupSpec> groups = {{"G0", 1, 0, 0}};
    kxw::Directory dir;
    dir.faceA.push_back({"T0", "G0"});
    for (int p = 0; p < n; ++p) {
        std::string g = "G" + std::to_string(p + 1);
        groups.push_back({g, 1, 0, 0});
        dir.faceA.push_back({"T" + std::to_string(p + 1), g});
    }
    w.SetTraceLevel(0);
    w.SetGroups(groups);
    w.SetDirectory(dir);
    for (int pos = 0; pos <= n; ++pos) {
        std::string id = "T" + std::to_string(pos);
        ASSERT_TRUE(w.WriteTables(pos, kxt::FACE_A, {TableNamed(id)}));
        ASSERT_TRUE(w.WriteTables(pos, kxt::FACE_B, {TableNamed(id)}));
    }
    int faults = 0;
    for (int p = 0; p < n; ++p) {
        const FaceCase& c = cases[p];
        SCOPED_TRACE(c.what);
        const int pos = p + 1;
        const std::string id = "T" + std::to_string(pos), group = "G" + std::to_string(pos);
        std::vector<kxt::GroupSpec> broken = groups;
        if (c.missing) {
            (c.face == kxt::FACE_A ? broken[pos].keyA : broken[pos].keyB) = FreeKey();
            w.SetGroups(broken);
        } else {
            s_failId = shmget(w.FaceKey(pos, c.face), 0, 0);
            s_failCount = 2;
        }
        w.TruncateLog();
        for (int attempt = 0; attempt < 2; ++attempt) {
            kxt::QueryResult r = kxt::Query({"", id, "AllDataOutput"});
            EXPECT_EQ(r.rc, -10);
            EXPECT_FALSE(r.fetched);
            ++faults;
            // Lock 2 was released: another group goes on meanwhile.
            EXPECT_EQ(kxt::Query({"", "T0", "AllDataOutput"}).text, TextOf("T0"));
        }
        EXPECT_EQ(Count(w.ReadLog(), "KX_SHM0011 共有メモリ取得エラー [" + group + "]****\n"), 2u) << w.ReadLog();
        EXPECT_EQ(kxq::SlotsHeld(), 0);

        w.SetGroups(groups);
        s_failId = -1;
        kxt::QueryResult r = kxt::Query({"", id, "AllDataOutput"});
        EXPECT_EQ(r.rc, (int)TextOf(id).size());
        EXPECT_EQ(r.text, TextOf(id));
        r = kxt::Query({"", id, "AllDataOutput-back"});
        EXPECT_EQ(r.text, TextOf(id)) << "face B after the recovery";
    }
    printf("attach faults injected by this test: %d\n", faults);
}

}  // namespace
