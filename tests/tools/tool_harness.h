// Running the built kxshm tool from tests, and the private management keys those runs publish
// under.
//
// Keys: a PrivateKey owns a block of c_Span keys inside this process's own key space
// ((pid << 9) | n, the scheme of the segment writer), so no other live test process draws them.
// The management key is the block's first key; the derived face keys of the first groups follow it.
// The destructor removes every segment under the block's keys (also after a failed assertion), and
// the block's lock directory.
#ifndef KX_TEST_TOOL_HARNESS_H
#define KX_TEST_TOOL_HARNESS_H

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kxtool {

// The tool, the library and the source tree of this build.
std::string ToolPath();
std::string LibraryPath();
std::string SourceDir();

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

// Runs the tool with args (stdin from /dev/null) in cwd (empty: the current directory), with
// env entries "NAME=VALUE" added to (or replacing in) the environment.
RunResult RunTool(const std::vector<std::string>& args, const std::string& cwd = "",
                  const std::vector<std::string>& env = {});
// Starts the tool in the background (output discarded, standard error written to errFile when it
// is given); the caller waits for the returned pid.
pid_t StartTool(const std::vector<std::string>& args, const std::string& cwd = "",
                const std::vector<std::string>& env = {}, const std::string& errFile = "");
// Environment entries that preload the call shim (call_shim.c): after the after-th call among
// calls (comma-separated names, empty for all) the tool is killed (action "kill") or stopped
// ("stop"); the counted calls are logged to log when it is not empty.
std::vector<std::string> ShimEnv(const std::string& action, long after, const std::string& calls = "",
                                 const std::string& log = "");
// The same, acting after each of the calls in afterEach.
std::vector<std::string> ShimEnv(const std::string& action, const std::vector<long>& afterEach,
                                 const std::string& calls = "");
// Removes the writer lock (semaphore set) of a management key and its state segment.
void RemoveWriterLock(key_t key);

// Runs a command line with /bin/sh -c, the same way.
RunResult RunShell(const std::string& command, const std::string& cwd, const std::vector<std::string>& env);

// A fresh directory under TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return sPath; }
    std::string Write(const std::string& name, const std::string& contents) const;  // returns the path

private:
    std::string sPath;
};

// The publisher keeps its state record of management key K in a segment under K + 201.
const int c_StateKeyOffset = 201;

class PrivateKey {
public:
    static const int c_Span = 256;
    PrivateKey();
    ~PrivateKey();
    PrivateKey(const PrivateKey&) = delete;
    PrivateKey& operator=(const PrivateKey&) = delete;

    key_t key() const { return keyBase; }
    std::string text() const { return std::to_string((int)keyBase); }
    const std::string& lockDir() const { return lock.path(); }
    // "--key K --lock-dir D" for the commands that take them.
    std::vector<std::string> Args() const;
    // Removes every segment under the block's keys now.
    void RemoveAll() const;
    // Keys of the block that have a segment, the publisher's state record left out.
    std::vector<key_t> Existing() const;
    // The writer lock or the state record of the block's management key exists.
    bool HasWriterState() const;
    // The bytes of every segment under the block's keys.
    std::map<key_t, std::vector<unsigned char>> Snapshot() const;

private:
    key_t keyBase;
    TempDir lock;
};

// The bytes of every segment under key's block in key order (management segment first), with the
// face keys of the group records cleared: what two publishes of the same tables under different
// keys must agree on.
std::vector<std::vector<unsigned char>> KeylessSegments(const PrivateKey& key);

// Runs "publish --grace-ms 0 --key K --lock-dir D MANIFEST" with env entries added, as RunTool.
RunResult RunPublishFile(const PrivateKey& key, const std::string& manifest, const std::vector<std::string>& env = {});

// The contents of a file ("" when it cannot be read).
std::string ReadFile(const std::string& path);
// text with the first occurrence of from replaced by to; a test failure when there is none.
std::string Replaced(std::string text, const std::string& from, const std::string& to);

// Runs "publish --grace-ms <graceMs> --key K --lock-dir D <options> m.toml" in dir: the manifest
// m.toml of dir published under key's block.
RunResult RunPublish(const PrivateKey& key, const std::string& dir, const std::vector<std::string>& options = {},
                     int graceMs = 0);

// A manifest of group "G" with table "ITEM" (number 1, data "items.tsv", columns CODE 4, NAME 6
// and numeric PRICE 8) and its indexed pattern "BY_CODE" (CODE = ?), ending after that pattern so
// tests can append more. Refusal messages name its lines and columns: edit it with care.
extern const char c_ItemManifest[];

// The shared library loaded into this process as a host loads it, reading the management key
// given to Load. The library reads its key once per process, so a test process loads it for one key.
class HostLibrary {
public:
    // Sets KX_SHM1001_MEMORYID and KX_LogFileName and loads the library; false with a message.
    bool Load(key_t key, const std::string& logPath, std::string* err);
    // One query with no parameters: its result code, and the result text when rc > 0.
    int Query(const std::string& table, const std::string& pattern, std::string* text) const;

private:
    int (*logic)(int, char (*)[256]) = nullptr;
    void (*getData)(char*) = nullptr;
};

// Runs f in a child process as the user nobody (uid and gid 65534); the child's exit status (f's
// result), 99 when the child could not become nobody. Tests that need it skip unless run as root.
int RunAsNobody(const std::function<int()>& f);
const uid_t c_Nobody = 65534;
#define KX_REQUIRE_ROOT() \
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user"

// Attaches the segment under key for writing (null when there is none); detach with shmdt.
unsigned char* AttachForWrite(key_t key, size_t* size);

}  // namespace kxtool

#endif  // KX_TEST_TOOL_HARNESS_H
