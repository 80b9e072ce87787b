// The owner check of "KX_SegmentOwners": the rule on owner, creator and mode; faces and the
// management segment of another owner, or writable by others, refused with -10 and a line naming
// owner and key; the check off when the setting is unset, and a refused attach tried again.
#include "query/segment_trust.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "KX_SHM0011.h"
#include "query/module_state.h"
#include "support/segment_fixture.h"
#include "support/test_helpers.h"

namespace {

using kxt::Count;
using kxt::TestWorld;

const uid_t c_Nobody = 65534;

struct ipc_perm Perm(uid_t uid, uid_t cuid, unsigned mode) {
    struct ipc_perm p = {};
    p.uid = uid;
    p.cuid = cuid;
    p.mode = (unsigned short)mode;
    return p;
}

TEST(SegmentTrustRule, OwnerCreatorAndWriteBits) {
    struct Case {
        const char* owners;
        uid_t uid, cuid;
        unsigned mode;
        bool accepted;
    };
    const Case cases[] = {
        // Off: unset, empty, or nothing but blanks and commas.
        {nullptr, 4000, 4001, 0666, true},
        {"", 4000, 4001, 0666, true},
        {" , ", 4000, 4001, 0666, true},
        // Owner and creator listed, by number or by name, blanks around entries ignored.
        {"4000", 4000, 4000, 0600, true},
        {"4000", 4000, 4000, 0644, true},
        {"4000", 4000, 4000, 0640, true},
        {" 17 ,4000 ", 4000, 4000, 0600, true},
        {"4001,,4000", 4000, 4001, 0600, true},
        {"root", 0, 0, 0600, true},
        {"kx-no-such-user, root", 0, 0, 0600, true},
        // Writable by its group or by others.
        {"4000", 4000, 4000, 0620, false},
        {"4000", 4000, 4000, 0602, false},
        {"4000", 4000, 4000, 0666, false},
        // Another owner, or a creator who handed the segment to a listed owner.
        {"4000", 4001, 4000, 0600, false},
        {"4000", 4000, 4001, 0600, false},
        {"kx-no-such-user", 0, 0, 0600, false},
        {"40000", 4000, 4000, 0600, false},
        {"4000x", 4000, 4000, 0600, false},
        {"4294967295", (uid_t)-1, (uid_t)-1, 0600, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owners ? c.owners : "(unset)") + " uid " + std::to_string(c.uid) + " cuid " +
                     std::to_string(c.cuid) + " mode " + std::to_string(c.mode));
        EXPECT_EQ(kxq::OwnersAccept(c.owners, Perm(c.uid, c.cuid, c.mode)), c.accepted);
    }
}

kxw::Table TableNamed(const std::string& id) {
    kxw::Table t;
    t.tblId = id;
    t.columns = {{"ID", 8}};
    t.rows = {{id}};
    return t;
}

// Changes owner and mode of the segment under key (the creator may, whoever owns it now).
bool SetOwnerAndMode(key_t key, uid_t uid, unsigned mode) {
    int id = shmget(key, 0, 0);
    struct shmid_ds ds;
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) return false;
    ds.shm_perm.uid = uid;
    ds.shm_perm.mode = (unsigned short)mode;
    return shmctl(id, IPC_SET, &ds) == 0;
}

// A user as the refusal line shows it: "name(uid)", or the bare number for a user without a name.
std::string UserText(uid_t uid) {
    struct passwd* pw = getpwuid(uid);
    return pw ? std::string(pw->pw_name) + "(" + std::to_string(uid) + ")" : std::to_string(uid);
}

// The refusal line of a segment under key, up to its mode.
std::string RefusalLine(key_t key, uid_t owner, uid_t creator) {
    return "KX_SHM0011 共有メモリ所有者不正 **** ID = ( " + std::to_string(key) + " ) owner=" + UserText(owner) +
           " creator=" + UserText(creator) + " mode=";
}

// Groups G1..G3 at positions 1..3, each with one table; G0 at position 0 brings the module up with
// the check off, as a host that sets no owners would.
class SegmentTrust : public ::testing::Test {
protected:
    void SetUp() override {
        TestWorld& w = TestWorld::Get();
        ASSERT_TRUE(w.Publish({TableNamed("WARM")}, 0));
        ASSERT_GT(kxt::Query({"", "WARM", "AllDataOutput"}).rc, 0);
        w.SetGroups({{"G0", 1, 0, 0}, {"G1", 1, 0, 0}, {"G2", 1, 0, 0}, {"G3", 1, 0, 0}});
        kxw::Directory dir;
        dir.faceA = {{"WARM", "G0"}, {"T1", "G1"}, {"T2", "G2"}, {"T3", "G3"}};
        w.SetDirectory(dir);
        for (int g = 1; g <= 3; ++g)
            for (kxt::Face f : {kxt::FACE_A, kxt::FACE_B})
                ASSERT_TRUE(w.WriteTables(g, f, {TableNamed("T" + std::to_string(g))}));
        w.TruncateLog();
    }
    void TearDown() override { unsetenv("KX_SegmentOwners"); }
};

TEST_F(SegmentTrust, FacesOfAnotherOwnerOrWritableByOthersAreRefused) {
    TestWorld& w = TestWorld::Get();
    const key_t foreignB = w.FaceKey(2, kxt::FACE_B);
    const key_t writableA = w.FaceKey(3, kxt::FACE_A);
    ASSERT_TRUE(SetOwnerAndMode(foreignB, c_Nobody, 0600));
    ASSERT_TRUE(SetOwnerAndMode(writableA, geteuid(), 0606));
    setenv("KX_SegmentOwners", ("kx-no-such-user, " + std::to_string(geteuid())).c_str(), 1);

    EXPECT_GT(kxt::Query({"", "T1", "AllDataOutput"}).rc, 0) << "own segments, not writable by others";
    for (const char* table : {"T2", "T3"}) {
        kxt::QueryResult r = kxt::Query({"", table, "AllDataOutput"});
        EXPECT_EQ(r.rc, -10) << table;
        EXPECT_FALSE(r.fetched);
    }
    std::string log = w.ReadLog();
    EXPECT_EQ(Count(log, RefusalLine(foreignB, c_Nobody, geteuid()) + "0600\n"), 1u) << log;
    EXPECT_EQ(Count(log, RefusalLine(writableA, geteuid(), geteuid()) + "0606\n"), 1u) << log;
    EXPECT_EQ(Count(log, "KX_SHM0011 共有メモリ取得エラー [G2]****"), 1u);
    EXPECT_EQ(Count(log, "KX_SHM0011 共有メモリ取得エラー [G3]****"), 1u);

    // Off again: the refused faces are attached by the next query, as they always were.
    unsetenv("KX_SegmentOwners");
    EXPECT_GT(kxt::Query({"", "T2", "AllDataOutput"}).rc, 0);
    EXPECT_GT(kxt::Query({"", "T3", "AllDataOutput"}).rc, 0);
    EXPECT_TRUE(SetOwnerAndMode(foreignB, geteuid(), 0600));
    EXPECT_TRUE(SetOwnerAndMode(writableA, geteuid(), 0600));
}

// The creator keeps the right to change a segment's permissions after handing it to another owner,
// so a segment made by an untrusted user is refused though its owner is now a listed one. Making a
// segment as another user needs root.
TEST(SegmentTrustCreator, ASegmentCreatedByAnotherUserAndHandedOverIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "creating a segment as another user needs root";
    TestWorld& w = TestWorld::Get();
    ASSERT_TRUE(w.Publish({TableNamed("WARM")}, 0));
    ASSERT_GT(kxt::Query({"", "WARM", "AllDataOutput"}).rc, 0);
    const key_t key = kxt::FreeKey();
    pid_t child = fork();
    if (child == 0) {
        // As nobody: create the segment, then hand it to root, as a forger would.
        if (setresgid(c_Nobody, c_Nobody, c_Nobody) != 0 || setresuid(c_Nobody, c_Nobody, c_Nobody) != 0) _exit(2);
        int id = shmget(key, (size_t)TestWorld::c_DefaultFaceSize, IPC_CREAT | IPC_EXCL | 0644);
        struct shmid_ds ds;
        if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) _exit(3);
        ds.shm_perm.uid = 0;
        _exit(shmctl(id, IPC_SET, &ds) == 0 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const int id = shmget(key, 0, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    ASSERT_GE(id, 0);
    // Position 4, which no other test of this executable attaches.
    w.SetGroups({{"G0", 1, 0, 0}, {"G1", 1, 0, 0}, {"G2", 1, 0, 0}, {"G3", 1, 0, 0}, {"G4", 1, key, key}});
    kxw::Directory dir;
    dir.faceA = {{"WARM", "G0"}, {"T4", "G4"}};
    w.SetDirectory(dir);
    w.TruncateLog();

    setenv("KX_SegmentOwners", "root", 1);
    EXPECT_EQ(kxt::Query({"", "T4", "AllDataOutput"}).rc, -10);
    unsetenv("KX_SegmentOwners");
    shmctl(id, IPC_RMID, nullptr);
    std::string log = w.ReadLog();
    EXPECT_EQ(Count(log, RefusalLine(key, 0, c_Nobody) + "0644\n"), 2u) << log;  // both faces name the key
}

// The management segment is attached once per process, so this runs in a fresh one.
[[noreturn]] void ManagementOfAnotherOwner() {
    std::string why;
    auto check = [&](bool ok, const std::string& what) {
        if (!ok) why += what + "\n";
    };
    TestWorld& w = TestWorld::Get();
    check(w.Publish({TableNamed("MT")}, 0), "publish");
    const key_t key = w.ManagementKey();
    check(SetOwnerAndMode(key, c_Nobody, 0600), "owner change");
    setenv("KX_SegmentOwners", std::to_string(geteuid()).c_str(), 1);
    kxt::QueryResult r = kxt::Query({"", "MT", "AllDataOutput"});
    check(r.rc == -10 && !r.fetched, "refused management segment gave " + std::to_string(r.rc));
    check(kxq::initFlg == kxq::INIT_FAILED, "state " + std::to_string(kxq::initFlg));
    std::string log = w.ReadLog();
    check(Count(log, RefusalLine(key, c_Nobody, geteuid()) + "0600\n") == 1, "log: " + log);
    check(Count(log, "KX_SHM0011 共有メモリ取得エラー **** ID = ( " + std::to_string(key) + " )\n") == 1,
          "log: " + log);

    // Once the loader owns it again, the next query attaches it.
    check(SetOwnerAndMode(key, geteuid(), 0600), "owner restored");
    r = kxt::Query({"", "MT", "AllDataOutput"});
    check(r.rc > 0, "after the owner was mended: " + std::to_string(r.rc));
    fprintf(stderr, "%s", why.c_str());
    exit(why.empty() ? 0 : 1);
}

TEST(SegmentTrustManagement, AManagementSegmentOfAnotherOwnerIsRefusedWithMinus10) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(ManagementOfAnotherOwner(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
