// The item table in LMDB, keyed by its 12-byte key, loaded in key order with MDB_APPEND.
#include "lmdb_baseline.h"

#include <lmdb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "result_text.h"

namespace kxb {
namespace {

// Copies the published item table into a temporary LMDB environment and answers point queries from
// it. LmdbSetup must finish before the first LmdbPointQuery, which borrows its thread's
// transaction from TxnFor, renews it, copies the row out and resets it again. The environment and
// database handle are shared by all threads; the exit hook deletes the files.
MDB_env* s_env = nullptr;
MDB_dbi s_dbi = 0;
std::string s_dir;
std::mutex s_txnMutex;
std::vector<MDB_txn*> s_txns;  // one reset read transaction per benchmark thread

void Check(int rc, const char* what) {
    if (rc == MDB_SUCCESS) return;
    fprintf(stderr, "kx_bench: lmdb %s: %s\n", what, mdb_strerror(rc));
    exit(2);
}

void RemoveEnvironment() {
    if (s_dir.empty()) return;
    unlink((s_dir + "/data.mdb").c_str());
    unlink((s_dir + "/lock.mdb").c_str());
    rmdir(s_dir.c_str());
    s_dir.clear();
}

// Fills every slot up to iThread, so a first call with 3 creates four transactions. The lock
// guards the vector's growth; the transaction itself is used outside it, so two threads must not
// share an index.
MDB_txn* TxnFor(int iThread) {
    std::lock_guard<std::mutex> lock(s_txnMutex);
    while ((int)s_txns.size() <= iThread) {
        MDB_txn* txn;
        Check(mdb_txn_begin(s_env, nullptr, MDB_RDONLY, &txn), "txn_begin");
        mdb_txn_reset(txn);
        s_txns.push_back(txn);
    }
    return s_txns[(size_t)iThread];
}

}  // namespace

void LmdbSetup(const Published& d) {
    char szDir[] = "/dev/shm/kx_bench_lmdb_XXXXXX";
    char szTmp[] = "/tmp/kx_bench_lmdb_XXXXXX";
    const char* cDir = mkdtemp(szDir);
    if (!cDir) cDir = mkdtemp(szTmp);
    if (!cDir) Check(MDB_PANIC, "mkdtemp");
    s_dir = cDir;
    atexit(RemoveEnvironment);

    Check(mdb_env_create(&s_env), "env_create");
    // The map size caps the database: 1,000,000 records get 256,000,000 + 67,108,864 bytes. A put
    // beyond it fails and ends the run.
    Check(mdb_env_set_mapsize(s_env, (size_t)d.lRecords * 256 + (64u << 20)), "set_mapsize");
    Check(mdb_env_set_maxreaders(s_env, 256), "set_maxreaders");
    Check(mdb_env_open(s_env, s_dir.c_str(), MDB_NOTLS | MDB_NOSYNC | MDB_NOMETASYNC, 0600), "env_open");

    // The records of the published data area, in key order (the index rows give that order).
    MDB_txn* txn;
    Check(mdb_txn_begin(s_env, nullptr, 0, &txn), "txn_begin");
    Check(mdb_dbi_open(txn, nullptr, 0, &s_dbi), "dbi_open");
    const unsigned char* pIndex = d.pData + d.lItemIndexPos;
    const unsigned char* pArea = d.pData + d.lItemDataPos;
    for (long r = 0; r < d.lRecords; r++) {
        const unsigned char* pRow = pIndex + r * c_IndexRowLen;
        // The position is decimal text without a terminator of its own, so it is copied out before
        // atol; it counts from the start of the data area.
        long lPos = atol(std::string((const char*)pRow + c_KeyLen, 12).c_str());
        MDB_val k{(size_t)c_KeyLen, (void*)pRow};
        MDB_val v{(size_t)c_RecordLen, (void*)(pArea + lPos)};
        // MDB_APPEND skips the search for the insert position and rejects a key that is not above
        // the last one.
        Check(mdb_put(txn, s_dbi, &k, &v, MDB_APPEND), "put");
    }
    Check(mdb_txn_commit(txn), "commit");
}

long LmdbPointQuery(int iThread, const char* cKey, char* out) {
    MDB_txn* txn = TxnFor(iThread);
    Check(mdb_txn_renew(txn), "txn_renew");
    MDB_val k{(size_t)c_KeyLen, (void*)cKey};
    MDB_val v;
    char* p = PutHeader(Data(), out);
    // v points into the map and is only valid until the reset below, so the row is copied first. A
    // missing key leaves just the header.
    if (mdb_get(txn, s_dbi, &k, &v) == MDB_SUCCESS) p = PutRow(p, (const unsigned char*)v.mv_data);
    mdb_txn_reset(txn);
    return Finish(out, p);
}

}  // namespace kxb
