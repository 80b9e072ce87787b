// Subprocesses of the tool, temporary directories and private key blocks for the tool tests.
#include "tool_harness.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "KX_SHMCOM.h"

extern char** environ;

namespace kxtool {

std::string ToolPath() { return KXSHM_PATH; }
std::string LibraryPath() { return KX_LIBRARY_PATH; }
std::string SourceDir() { return KX_SOURCE_DIR; }

namespace {

std::vector<std::string> Environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const std::string& x : extra) {
        // The name is compared with its '=' included, so KX=1 replaces KX=0 but leaves KX_A=0
        // alone. Each extra entry must therefore have the form NAME=value.
        std::string name = x.substr(0, x.find('=') + 1);
        bool replaced = false;
        for (std::string& e : env) {
            if (e.compare(0, name.size(), name) == 0) {
                e = x;
                replaced = true;
            }
        }
        if (!replaced) env.push_back(x);
    }
    return env;
}

std::vector<char*> Pointers(std::vector<std::string>& v) {
    std::vector<char*> p;
    for (std::string& s : v) p.push_back(&s[0]);
    p.push_back(nullptr);
    return p;
}

// Reads both pipes until both are closed.
void Drain(int outFd, int errFd, RunResult* r) {
    // Both pipes are watched at once: were one read to its end first, a child that filled the
    // other would block on its write and never close the first.
    struct pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    std::string* sinks[2] = {&r->out, &r->err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                // End of file or a real read error retires the pipe. poll ignores a negative
                // descriptor, so the loop goes on with the other one alone; an interrupted read is
                // simply polled again.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
}

RunResult Spawn(std::vector<std::string> argv, const std::string& cwd, const std::vector<std::string>& extraEnv) {
    // All strings and pointer lists are built before the fork. A child forked from a process with
    // several threads may find the heap lock held, so it must not allocate before execve.
    std::vector<std::string> env = Environment(extraEnv);
    std::vector<char*> argp = Pointers(argv), envp = Pointers(env);
    int outPipe[2], errPipe[2];
    RunResult r;
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    // The parent's write ends must go, or Drain would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);
    Drain(outPipe[0], errPipe[0], &r);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    // A signal death reads as in a shell: SIGKILL, signal 9, gives 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

}  // namespace

// Returns at once, so the caller has to wait for the child. Output goes to /dev/null and errors to
// errFile, which is opened before the directory change and so is relative to the test's own
// directory.
pid_t StartTool(const std::vector<std::string>& args, const std::string& cwd, const std::vector<std::string>& env,
                const std::string& errFile) {
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envv = Environment(env);
    std::vector<char*> argp = Pointers(argv), envp = Pointers(envv);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        int err = errFile.empty() ? devnull : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(err < 0 ? devnull : err, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        execve(argp[0], argp.data(), envp.data());
        _exit(127);
    }
    return pid;
}

std::vector<std::string> ShimEnv(const std::string& action, long after, const std::string& calls,
                                 const std::string& log) {
    return {"LD_PRELOAD=" KX_CALL_SHIM_PATH,
            // A sanitizer runtime would otherwise refuse to start behind a preloaded library.
            "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0", "KX_SHIM_ACTION=" + action,
            "KX_SHIM_AFTER=" + std::to_string(after), "KX_SHIM_CALLS=" + calls, "KX_SHIM_LOG=" + log};
}

std::vector<std::string> ShimEnv(const std::string& action, const std::vector<long>& afterEach,
                                 const std::string& calls) {
    std::vector<std::string> env = ShimEnv(action, 0, calls);
    std::string list;
    for (long n : afterEach) list += (list.empty() ? "" : ",") + std::to_string(n);
    for (std::string& e : env)
        if (e.rfind("KX_SHIM_AFTER=", 0) == 0) e = "KX_SHIM_AFTER=" + list;
    return env;
}

RunResult RunTool(const std::vector<std::string>& args, const std::string& cwd, const std::vector<std::string>& env) {
    std::vector<std::string> argv = {ToolPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return Spawn(argv, cwd, env);
}

RunResult RunShell(const std::string& command, const std::string& cwd, const std::vector<std::string>& env) {
    return Spawn({"/bin/sh", "-c", command}, cwd, env);
}

TempDir::TempDir() {
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kxshm-test.XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    // mkdtemp rewrites the X's in place, hence the writable copy. On failure sPath stays empty,
    // and the destructor then removes nothing.
    if (mkdtemp(buf.data())) sPath = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!sPath.empty()) std::filesystem::remove_all(sPath, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& contents) const {
    std::string p = sPath + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << contents;
    return p;
}

namespace {

std::atomic<unsigned> s_block{0};
const key_t c_DefaultKey = 800000;

// Gives each process 512 keys of its own, split into two blocks used in turn, so at most two
// PrivateKey objects may be alive together in one process. The low 22 pid bits shifted by 9 fit in
// 31, which keeps the key from going negative. With pid 1000 the first block starts at 512000.
key_t BlockBase() {
    unsigned pidBits = (unsigned)getpid() & 0x3FFFFFu;
    unsigned block = s_block.fetch_add(1) % 2;
    key_t base = (key_t)((pidBits << 9) | (block * PrivateKey::c_Span));
    // Steps aside when the block would cover key 800000. That can happen only for pid bits of
    // 1562, whose 512 keys start at 799744.
    if (c_DefaultKey >= base && c_DefaultKey < base + PrivateKey::c_Span)
        base = (key_t)((pidBits << 9) | ((1 - block) * PrivateKey::c_Span));
    return base;
}

}  // namespace

PrivateKey::PrivateKey() : keyBase(BlockBase()) {
    RemoveAll();  // leftovers of a dead process that had this pid
}

PrivateKey::~PrivateKey() { RemoveAll(); }

bool PrivateKey::HasWriterState() const {
    return semget(keyBase, 0, 0) >= 0 || shmget(keyBase + c_StateKeyOffset, 0, 0) >= 0;
}

std::vector<std::string> PrivateKey::Args() const { return {"--key", text(), "--lock-dir", lockDir()}; }

// Removes only the semaphore and the state record and leaves published segments in place; the tool
// then refuses that set until --adopt is given, which the ownership test relies on. The semaphore
// can share the management segment's key because System V keeps separate key spaces for the two
// kinds.
void RemoveWriterLock(key_t key) {
    int semid = semget(key, 0, 0);
    if (semid >= 0) semctl(semid, 0, IPC_RMID);
    int stateId = shmget(key + c_StateKeyOffset, 0, 0);
    if (stateId >= 0) shmctl(stateId, IPC_RMID, nullptr);
}

void PrivateKey::RemoveAll() const {
    RemoveWriterLock(keyBase);
    for (int i = 0; i < c_Span; ++i) {
        int id = shmget(keyBase + i, 0, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
}

std::vector<key_t> PrivateKey::Existing() const {
    // The state record is left out, and the keys come in rising order. A lookup with no mode bits
    // asks for no permission and so also finds segments of other users.
    std::vector<key_t> keys;
    for (int i = 0; i < c_Span; ++i)
        if (i != c_StateKeyOffset && shmget(keyBase + i, 0, 0) >= 0) keys.push_back(keyBase + i);
    return keys;
}

std::map<key_t, std::vector<unsigned char>> PrivateKey::Snapshot() const {
    std::map<key_t, std::vector<unsigned char>> out;
    for (key_t k : Existing()) {
        int id = shmget(k, 0, 0);
        struct shmid_ds ds;
        void* p = shmat(id, nullptr, SHM_RDONLY);
        if (p == (void*)-1 || shmctl(id, IPC_STAT, &ds) != 0) continue;
        const unsigned char* b = (const unsigned char*)p;
        out[k].assign(b, b + ds.shm_segsz);
        shmdt(p);
    }
    return out;
}

std::vector<std::vector<unsigned char>> KeylessSegments(const PrivateKey& key) {
    std::vector<std::vector<unsigned char>> out;
    for (auto& [k, bytes] : key.Snapshot()) {
        if (k == key.key() && bytes.size() >= (size_t)KX_MNG_LAYOUT_END) {
            for (int g = 0; g < KX_GROUP_PLACES; ++g) {
                unsigned char* rec = bytes.data() + KX_MNG_GROUP_LIST_OFS + g * sizeof(ST_ShmDef);
                // Clears two neighbouring key_t fields from ShmID_A on, so that sets published
                // under different keys can be compared byte for byte.
                memset(rec + offsetof(ST_ShmDef, ShmID_A), 0, sizeof(key_t) * 2);
            }
        }
        out.push_back(std::move(bytes));
    }
    return out;
}

RunResult RunPublishFile(const PrivateKey& key, const std::string& manifest, const std::vector<std::string>& env) {
    std::vector<std::string> args = {"publish", "--grace-ms", "0"};
    for (const std::string& a : key.Args()) args.push_back(a);
    args.push_back(manifest);
    return RunTool(args, "", env);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    // A non-fatal failure: the test is marked failed and the text comes back unchanged. Only the
    // first match is replaced.
    EXPECT_NE(at, std::string::npos) << "base text lacks: " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

RunResult RunPublish(const PrivateKey& key, const std::string& dir, const std::vector<std::string>& options,
                     int graceMs) {
    std::vector<std::string> args = {"publish", "--grace-ms", std::to_string(graceMs)};
    for (const std::string& a : key.Args()) args.push_back(a);
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("m.toml");
    return RunTool(args, dir);
}

const char c_ItemManifest[] = R"([[group]]
name = "G"

[[group.table]]
id = "ITEM"
number = 1
data = "items.tsv"
columns = [
  { name = "CODE", size = 4 },
  { name = "NAME", size = 6 },
  { name = "PRICE", size = 8, numeric = true },
]

[[group.table.pattern]]
name = "BY_CODE"
condition = "CODE = ?"
params = ["code"]
index = true
)";

bool HostLibrary::Load(key_t key, const std::string& logPath, std::string* err) {
    // Set before dlopen so that the library finds them whenever it reads them. They change the
    // whole process's environment, which tools started later inherit too.
    setenv("KX_SHM1001_MEMORYID", std::to_string((int)key).c_str(), 1);
    setenv("KX_LogFileName", logPath.c_str(), 1);
    void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        *err = dlerror();
        return false;
    }
    // The mangled names encode the parameter types, so a changed parameter makes dlsym return
    // null. The return type is not encoded, so these casts have to match the library by hand. The
    // handle stays open, as the function pointers need the library loaded.
    logic = (int (*)(int, char(*)[256]))dlsym(handle, "_Z16KX_SHM0011_logiciPA256_c");
    getData = (void (*)(char*))dlsym(handle, "_Z18KX_SHM0011_getDataPc");
    if (!logic || !getData) *err = "the library lacks its entry points";
    return logic && getData;
}

int HostLibrary::Query(const std::string& table, const std::string& pattern, std::string* text) const {
    char block[3][256] = {"host"};
    snprintf(block[1], sizeof block[1], "%s", table.c_str());
    snprintf(block[2], sizeof block[2], "%s", pattern.c_str());
    int rc = logic(2, block);
    // getData is given no length, so the buffer must be large enough beforehand: rc bytes and one
    // more after a success, 4096 otherwise. Only rc bytes reach text, which is left empty for a
    // result such as -12.
    std::vector<char> buf(rc > 0 ? (size_t)rc + 1 : 4096, ' ');
    getData(buf.data());
    text->assign(buf.data(), rc > 0 ? (size_t)rc : 0);
    return rc;
}

int RunAsNobody(const std::function<int()>& f) {
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group. A failed switch ends the child with 99, before f runs.
        if (setresgid(c_Nobody, c_Nobody, c_Nobody) != 0 || setresuid(c_Nobody, c_Nobody, c_Nobody) != 0) _exit(99);
        _exit(f());
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 100;
}

// Returns null, with size untouched, if the segment is missing or cannot be attached; otherwise
// the caller detaches it with shmdt.
unsigned char* AttachForWrite(key_t key, size_t* size) {
    int id = shmget(key, 0, 0);
    struct shmid_ds ds;
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0) return nullptr;
    void* p = shmat(id, nullptr, 0);
    if (p == (void*)-1) return nullptr;
    *size = ds.shm_segsz;
    return (unsigned char*)p;
}

}  // namespace kxtool
