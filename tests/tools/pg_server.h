// A throwaway PostgreSQL server for tests: a new cluster (initdb from Debian's postgresql
// package) in a temporary directory, listening only on a Unix socket there, with password
// (SCRAM) authentication for its one user. Run as root, the cluster belongs to the package's
// "postgres" user (else "nobody"), since the server refuses to run as root.
//
// The server is stopped and its directory removed when the object is destroyed, and also when
// the test process dies any other way: a watchdog process, started with the server, waits for the
// test process's end of a pipe to close and then cleans up.
#ifndef KX_TEST_PG_SERVER_H
#define KX_TEST_PG_SERVER_H

#include <sys/types.h>

#include <string>

namespace kxtool {

class PgServer {
public:
    PgServer();  // starts the server; ok() tells whether it runs
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    bool ok() const { return bRunning; }
    const std::string& error() const { return sError; }  // why it does not run, with the server's log

    static const char* User() { return "kxtest"; }
    const std::string& password() const { return sPassword; }
    // "host=DIR port=PORT user=kxtest dbname=DB", without the password.
    std::string ConnText(const std::string& db) const;
    const std::string& socketDir() const { return sDir; }
    int port() const { return iPort; }

private:
    bool Start();
    std::string AsServerUser(const std::string& command) const;

    std::string sDir, sBin, sPassword, sError;
    int iPort = 5432;
    uid_t uid = 0;
    gid_t gid = 0;
    bool bAsOther = false;  // the server runs as another user (the tests run as root)
    bool bRunning = false;
    pid_t watchdog = -1;
    int watchdogFd = -1;
};

}  // namespace kxtool

#endif  // KX_TEST_PG_SERVER_H
