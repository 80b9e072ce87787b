// Starts and stops the test cluster with initdb and pg_ctl.
#include "pg_server.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tool_harness.h"

namespace kxtool {
namespace {

// The bin directory of the newest installed server version.
std::string ServerBinDir() {
    // An unreadable or absent directory only sets ec and gives an empty loop, so the result is
    // then an empty string, which Start() turns into its error.
    std::string best;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/usr/lib/postgresql", ec)) {
        std::string bin = e.path().string() + "/bin";
        if (access((bin + "/initdb").c_str(), X_OK) != 0) continue;
        std::string v = e.path().filename().string();
        // Versions compare as numbers: as text "9" would beat "16". The version of best is the
        // directory name above its "/bin".
        if (best.empty() || atoi(v.c_str()) > atoi(std::filesystem::path(best).parent_path().filename().c_str()))
            best = bin;
    }
    return best;
}

// Quotes for the shell; s must not contain a single quote itself, since that would end the
// quoting.
std::string Quoted(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// A failed start does not throw. The log is read here because the destructor has the directory
// removed.
PgServer::PgServer() {
    bRunning = Start();
    if (!bRunning) {
        std::ifstream log(sDir + "/server.log");
        std::ostringstream s;
        s << log.rdbuf();
        sError += "\nserver log:\n" + s.str();
    }
}

// The prefix covers one simple command. Redirections that callers append after it are opened by
// the calling shell, under the test's own user.
std::string PgServer::AsServerUser(const std::string& command) const {
    if (!bAsOther) return command;
    return "setpriv --reuid=" + std::to_string(uid) + " --regid=" + std::to_string(gid) + " --clear-groups -- " +
           command;
}

bool PgServer::Start() {
    sBin = ServerBinDir();
    if (sBin.empty()) {
        sError = "no PostgreSQL server under /usr/lib/postgresql (install the postgresql package)";
        return false;
    }
    char pattern[] = "/tmp/kxpg.XXXXXX";
    if (!mkdtemp(pattern)) {
        sError = std::string("mkdtemp: ") + strerror(errno);
        return false;
    }
    sDir = pattern;
    if (geteuid() == 0) {
        const struct passwd* pw = getpwnam("postgres");
        if (!pw) pw = getpwnam("nobody");
        if (!pw) {
            sError = "neither a postgres nor a nobody user to run the server as";
            return false;
        }
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        bAsOther = true;
        // mkdtemp makes the directory for its owner alone, so the server's user could not enter it
        // without this.
        if (chown(sDir.c_str(), uid, gid) != 0) {
            sError = std::string("chown: ") + strerror(errno);
            return false;
        }
    }
    // The watchdog first, so that whatever follows is cleaned up even if this process dies.
    int fds[2];
    // Close-on-exec keeps the write end out of the programs started below. A server holding it
    // would keep the pipe open and the watchdog waiting forever.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    // The semicolon lets rm run even when pg_ctl fails, as it does when no server was started yet.
    std::string cleanup = AsServerUser(sBin + "/pg_ctl -D " + Quoted(sDir + "/data") + " -m immediate -w stop") +
                          " >/dev/null 2>&1; rm -rf " + Quoted(sDir);
    watchdog = fork();
    if (watchdog == 0) {
        setsid();  // out of the test's process group, so a kill of the group leaves it to clean up
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // The child's own copy of the write end must go, or its read would never report end of
        // file.
        close(fds[1]);
        for (;;) {
            char c;
            ssize_t n = read(fds[0], &c, 1);
            // Zero means that the last write end was closed. An interrupted read is tried again.
            if (n == 0 || (n < 0 && errno != EINTR)) break;
        }
        execl("/bin/sh", "sh", "-c", cleanup.c_str(), (char*)nullptr);
        _exit(127);
    }
    close(fds[0]);
    watchdogFd = fds[1];
    if (watchdog < 0) {
        sError = std::string("fork: ") + strerror(errno);
        return false;
    }

    sPassword = "kx-" + std::to_string(getpid()) + "-secret";
    std::string pwFile = sDir + "/pw";
    // The temporary stream is flushed and closed at the end of this statement, so initdb finds the
    // whole password.
    std::ofstream(pwFile) << sPassword << "\n";
    if (bAsOther && chown(pwFile.c_str(), uid, gid) != 0) return false;
    std::string log = sDir + "/server.log";
    RunResult r =
        RunShell(AsServerUser(sBin + "/initdb -D " + Quoted(sDir + "/data") + " -U " + User() +
                              " --auth=scram-sha-256 --pwfile=" + Quoted(pwFile) + " -E UTF8 --no-locale --no-sync") +
                     " >" + Quoted(sDir + "/initdb.log") + " 2>&1",
                 sDir, {});
    if (r.status != 0) {
        std::ifstream in(sDir + "/initdb.log");
        std::ostringstream s;
        s << in.rdbuf();
        sError = "initdb failed: " + s.str();
        return false;
    }
    // The port only names the socket file inside the private directory, so 5432 does not collide
    // with another server. Lost writes do not matter in a cluster that is thrown away.
    std::string options =
        "-k " + sDir + " -p " + std::to_string(iPort) + " -c listen_addresses= -c fsync=off -c synchronous_commit=off";
    r = RunShell(AsServerUser(sBin + "/pg_ctl -D " + Quoted(sDir + "/data") + " -l " + Quoted(log) + " -o " +
                              Quoted(options) + " -w -t 60 start") +
                     " >/dev/null 2>&1",
                 sDir, {});
    if (r.status != 0) {
        sError = "pg_ctl start failed";
        return false;
    }
    return true;
}

PgServer::~PgServer() {
    // Closing comes first, as it is what wakes the watchdog. Waiting then makes sure that the
    // cleanup has ended before the destructor returns.
    if (watchdogFd >= 0) close(watchdogFd);
    if (watchdog > 0) {
        int st;
        while (waitpid(watchdog, &st, 0) < 0 && errno == EINTR) {
        }
    }
}

std::string PgServer::ConnText(const std::string& db) const {
    return "host=" + sDir + " port=" + std::to_string(iPort) + " user=" + User() + " dbname=" + db;
}

}  // namespace kxtool
