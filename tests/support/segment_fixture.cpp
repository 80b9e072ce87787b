// The process-wide test world: segments under this process's private keys, rewritten between tests
// and removed at exit, on gtest's environment teardown, or on a fatal signal.
#include "segment_fixture.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "KX_SHMCOM.h"

namespace kxt {
namespace {

// Identifiers of every segment of the world, readable from a signal handler.
const int c_MaxSegments = 1 + 2 * KX_GROUP_PLACES;
int s_ids[c_MaxSegments];
std::atomic<int> s_idCount{0};
// Only the process that created the segments removes them: a forked child (a death test) that
// crashes or exits must leave its parent's world alone.
pid_t s_owner = 0;
// Stays null until a world exists, so TeardownWorld does nothing in a process that never asked for
// one.
TestWorld* s_world = nullptr;
// The log file and its directory, for removal from a signal handler (no allocation there).
char s_logPath[256];
// An empty string means there is no directory to remove; Teardown empties it again.
char s_tmpDir[256];

// Works from the static arrays alone, because a signal may arrive while the heap or the TestWorld
// object is in an inconsistent state. The log is unlinked first, since rmdir only removes an empty
// directory.
void RemoveAllFromHandler() {
    if (getpid() != s_owner) return;
    int n = s_idCount.load();
    for (int i = 0; i < n; ++i)
        if (s_ids[i] >= 0) shmctl(s_ids[i], IPC_RMID, nullptr);
    if (s_tmpDir[0]) {
        unlink(s_logPath);
        rmdir(s_tmpDir);
    }
}

// Raising the signal again under its default action lets the process end by that same signal, so
// whoever waits for it sees the real cause of death.
void OnFatalSignal(int sig) {
    RemoveAllFromHandler();
    signal(sig, SIG_DFL);
    raise(sig);
}

void InstallHandlers() {
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGTERM, SIGINT}) {
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = OnFatalSignal;
        sigemptyset(&sa.sa_mask);
        // The handler is dropped on entry, so a repeat of the same signal during the cleanup ends
        // the process instead of starting the cleanup again.
        sa.sa_flags = SA_RESETHAND;
        sigaction(sig, &sa, nullptr);
    }
}

void Track(int shmid) {
    int n = s_idCount.load();
    if (n < c_MaxSegments) {
        // The id is stored before the count that covers it, so a handler that interrupts here
        // never reads an unset entry. The load and store of the count are separate steps, so only
        // one thread may track at a time.
        s_ids[n] = shmid;
        s_idCount.store(n + 1);
    }
}

// Reached both from the gtest environment and from atexit; whichever comes second finds tornDown
// set and does nothing.
void TeardownWorld() {
    if (s_world && getpid() == s_owner) s_world->Teardown();
}

// Tears the world down after the last test, before static destruction.
class WorldEnvironment : public ::testing::Environment {
public:
    void TearDown() override { TeardownWorld(); }
};
::testing::Environment* const s_env = ::testing::AddGlobalTestEnvironment(new WorldEnvironment);

// Ends in SIGABRT, so once InstallHandlers has run, the segments tracked so far are still removed.
[[noreturn]] void Fatal(const std::string& what) {
    fprintf(stderr, "test world: %s\n", what.c_str());
    abort();
}

}  // namespace

struct TestWorld::Impl {
    kxw::Segment mng;
    // Indexed by group position, then by Face. Entries stay without a segment until EnsureFaces
    // creates them.
    kxw::Segment faces[KX_GROUP_PLACES][2];
    std::string tmpDir;
    std::string logPath;
    bool tornDown = false;
};

TestWorld::TestWorld() : impl(new Impl) {
    std::string err;
    if (!impl->mng.Create((size_t)KX_MNG_LAYOUT_END, 0600, &err)) Fatal("management segment: " + err);
    // The owner and the first id are recorded before the handlers go in, because the handler
    // compares the process id with s_owner and removes only tracked segments.
    s_owner = getpid();
    Track(impl->mng.id());
    InstallHandlers();
    atexit(TeardownWorld);
    if (!impl->mng.data()) Fatal("management segment cannot be attached");

    // A writable array, since mkdtemp replaces the X characters in place.
    char dir[] = "/tmp/kx_test_XXXXXX";
    if (!mkdtemp(dir)) Fatal("mkdtemp failed");
    impl->tmpDir = dir;
    impl->logPath = impl->tmpDir + "/q.log";
    // The path is copied before the directory name: the handler takes a non-empty s_tmpDir as the
    // sign that both are ready.
    snprintf(s_logPath, sizeof s_logPath, "%s", impl->logPath.c_str());
    snprintf(s_tmpDir, sizeof s_tmpDir, "%s", impl->tmpDir.c_str());
    // The key is passed as decimal text. The final 1 makes both settings replace values inherited
    // from the environment.
    setenv("KX_SHM1001_MEMORYID", std::to_string(impl->mng.key()).c_str(), 1);
    setenv("KX_LogFileName", impl->logPath.c_str(), 1);
}

TestWorld& TestWorld::Get() {
    // Created once, thread-safely; never destroyed: atexit and the signal handlers use it.
    static TestWorld* const s_created = (s_world = new TestWorld);
    return *s_created;
}

key_t TestWorld::ManagementKey() const { return impl->mng.key(); }
unsigned char* TestWorld::Management() { return impl->mng.data(); }
std::string TestWorld::LogPath() const { return impl->logPath; }

void TestWorld::SetTraceLevel(long level) { kxw::WriteTraceLevel(Management(), level); }

void TestWorld::SetGroups(const std::vector<GroupSpec>& groups) {
    std::vector<kxw::Group> records;
    for (size_t i = 0; i < groups.size(); ++i) {
        kxw::Group g;
        g.name = groups[i].name;
        g.flag = groups[i].flag;
        g.keyA = groups[i].keyA;
        g.keyB = groups[i].keyB;
        // With two non-zero keys no segment is created and length keeps its default. One zero key
        // is enough to create both faces of the position and to take the length from face A.
        if (g.keyA == 0 || g.keyB == 0) {
            EnsureFaces((int)i);
            if (g.keyA == 0) g.keyA = FaceKey((int)i, FACE_A);
            if (g.keyB == 0) g.keyB = FaceKey((int)i, FACE_B);
            g.length = (long)FaceSize((int)i, FACE_A);
        }
        records.push_back(g);
    }
    std::string err;
    if (!kxw::WriteGroups(Management(), records, &err)) ADD_FAILURE() << "SetGroups: " << err;
}

// Overwrites the flag field alone, leaving the name and keys of the record as SetGroups wrote
// them. The position must be that of a record already in the list.
void TestWorld::SetGroupFlag(int position, long flag) {
    unsigned char* rec = Management() + KX_MNG_GROUP_LIST_OFS + (long)position * (long)sizeof(ST_ShmDef);
    memcpy(rec + offsetof(ST_ShmDef, ShmFlg), &flag, sizeof flag);
}

void TestWorld::SetDirectory(const kxw::Directory& dir) {
    std::string err;
    if (!kxw::WriteDirectory(Management(), dir, &err)) ADD_FAILURE() << "SetDirectory: " << err;
}

void TestWorld::EnsureFaces(int position, size_t size) {
    if (position < 0 || position >= KX_GROUP_PLACES) Fatal("group position out of range");
    for (kxw::Segment& s : impl->faces[position]) {
        // An existing segment is kept whatever size is asked for, so its key and id stay valid for
        // a library that has already attached it. A test that needs another size must call this
        // before anything else touches the position.
        if (s.valid()) continue;
        std::string err;
        if (!s.Create(size, 0600, &err)) Fatal("data segment: " + err);
        Track(s.id());
    }
}

key_t TestWorld::FaceKey(int position, Face face) {
    EnsureFaces(position);
    return impl->faces[position][face].key();
}

unsigned char* TestWorld::FaceData(int position, Face face) {
    EnsureFaces(position);
    return impl->faces[position][face].data();
}

size_t TestWorld::FaceSize(int position, Face face) {
    EnsureFaces(position);
    return impl->faces[position][face].size();
}

bool TestWorld::WriteImage(int position, Face face, const std::vector<unsigned char>& image) {
    EnsureFaces(position);
    std::string err;
    if (impl->faces[position][face].Replace(image, &err)) return true;
    ADD_FAILURE() << "WriteImage: " << err;
    return false;
}

bool TestWorld::WriteTables(int position, Face face, const std::vector<kxw::Table>& tables, kxw::ImageLayout* layout) {
    std::vector<unsigned char> image;
    std::string err;
    // The image is built in private memory first, so a failed build leaves the face as it was.
    if (!kxw::BuildDataImage(tables, &image, &err, layout)) {
        ADD_FAILURE() << "WriteTables: " << err;
        return false;
    }
    return WriteImage(position, face, image);
}

bool TestWorld::Publish(const std::vector<kxw::Table>& tables, long traceLevel) {
    SetTraceLevel(traceLevel);
    // The zero keys make SetGroups create both faces of position 0 and publish their keys. The
    // directory entries below must use the same group name.
    SetGroups({{"G0", 1, 0, 0}});
    kxw::Directory dir;
    for (const kxw::Table& t : tables) dir.faceA.push_back({t.tblId, "G0"});
    SetDirectory(dir);
    return WriteTables(0, FACE_A, tables) && WriteImage(0, FACE_B, {});
}

std::string TestWorld::ReadLog() const {
    std::ifstream in(impl->logPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void TestWorld::TruncateLog() {
    FILE* f = fopen(impl->logPath.c_str(), "w");
    // Opening for writing empties the file in place, so a writer that holds it open keeps writing
    // to the same file.
    if (f) fclose(f);
}

void TestWorld::Teardown() {
    if (impl->tornDown) return;
    impl->tornDown = true;
    impl->mng.Remove();
    for (auto& pos : impl->faces)
        for (kxw::Segment& s : pos) s.Remove();
    // The ids and the directory are gone, so a signal arriving later must not act on them: the
    // system may have given an id to a new segment.
    s_idCount.store(0);
    s_tmpDir[0] = '\0';
    if (!impl->tmpDir.empty()) {
        unlink(impl->logPath.c_str());
        rmdir(impl->tmpDir.c_str());
    }
}

std::string Padded(const std::string& value, size_t width) {
    std::string s = value;
    // A longer value is returned uncut. Padded("v0007", 10) gets five fill bytes.
    if (s.size() < width) s.append(width - s.size(), (char)KX_FILL_BYTE);
    return s;
}

}  // namespace kxt
