// The item table in SQLite: built once, serialised, and deserialised into one private in-memory
// connection per benchmark thread.
#include "sqlite_baseline.h"

#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <vector>

namespace kxb {
namespace {

// SqliteSetup fills two tables in a temporary database and keeps its serialised bytes in s_image,
// which each connection then copies into a database of its own. SqliteSetup must therefore finish
// before the first SqliteFor call, which opens connections on demand and prepares their four
// statements once. A query binds its parameters and hands the statement to Collect, which steps
// it, writes the rows and resets it. The image is only read after setup, and the pool is guarded
// by s_poolMutex. This column order must match the header text in Collect.
const char c_Columns[] = "key, cat, name, price, qty, note";

unsigned char* s_image = nullptr;  // the serialised database
sqlite3_int64 s_imageSize = 0;
std::mutex s_poolMutex;
std::vector<SqliteConnection*> s_pool;

[[noreturn]] void Fatal(sqlite3* db, const char* what) {
    fprintf(stderr, "kx_bench: sqlite %s: %s\n", what, db ? sqlite3_errmsg(db) : "");
    exit(2);
}

void Exec(sqlite3* db, const char* sql) {
    char* cErr = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &cErr) != SQLITE_OK) {
        fprintf(stderr, "kx_bench: sqlite: %s: %s\n", sql, cErr ? cErr : "");
        exit(2);
    }
}

void Fill(sqlite3* db, const char* cTable, bool bReal, long lRecords) {
    std::string sql = std::string("INSERT INTO ") + cTable + " VALUES (?,?,?,?,?,?" + (bReal ? ",?)" : ")");
    sqlite3_stmt* st;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) Fatal(db, "prepare insert");
    for (long n = 0; n < lRecords; n++) {
        std::vector<std::string> v = RecordValues(n, lRecords);
        for (int c = 0; c < COL_COUNT; c++) {
            std::string s = Padded(v[c], c_ColumnSizes[c]);
            // SQLITE_TRANSIENT makes SQLite copy the text, since s is destroyed before the
            // statement is stepped.
            sqlite3_bind_text(st, c + 1, s.data(), (int)s.size(), SQLITE_TRANSIENT);
        }
        // The seventh parameter is the price as a number, parsed from the value before padding.
        if (bReal) sqlite3_bind_double(st, COL_COUNT + 1, strtod(v[COL_PRICE].c_str(), nullptr));
        if (sqlite3_step(st) != SQLITE_DONE) Fatal(db, "insert");
        // A reset is required before the next row can be bound; it keeps the old bindings, all of
        // which the next pass overwrites.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
}

}  // namespace

void SqliteSetup(const Published& d) {
    // Per-connection copies need no locking inside SQLite, and the global allocation statistics
    // would serialise every thread on one mutex.
    sqlite3_config(SQLITE_CONFIG_MULTITHREAD);
    // sqlite3_config is accepted only before SQLite is initialised, so both settings come ahead of
    // the first open.
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    sqlite3* db;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) Fatal(db, "open");
    Exec(db, "CREATE TABLE item (key TEXT, cat TEXT, name TEXT, price TEXT, qty TEXT, note TEXT)");
    Exec(db,
         "CREATE TABLE item_typed (key TEXT, cat TEXT, name TEXT, price TEXT, qty TEXT, note TEXT, price_num REAL)");
    // One transaction spans both fills, which avoids a commit per inserted row.
    Exec(db, "BEGIN");
    Fill(db, "item", false, d.lRecords);
    Fill(db, "item_typed", true, d.lRecords);
    // Building the index after the load sorts the keys once instead of updating the tree at each
    // insert.
    Exec(db, "CREATE INDEX item_key ON item(key)");
    Exec(db, "COMMIT");
    // With flags 0 the result is a separate allocation, so it outlives the close below.
    s_image = sqlite3_serialize(db, "main", &s_imageSize, 0);
    if (!s_image) Fatal(db, "serialize");
    sqlite3_close(db);
}

bool SqliteConnection::Open(std::string* err) {
    if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        *err = "open";
        return false;
    }
    // The copy must come from SQLite's allocator, because FREEONCLOSE makes SQLite release it with
    // sqlite3_free.
    unsigned char* pCopy = (unsigned char*)sqlite3_malloc64((sqlite3_uint64)s_imageSize);
    if (!pCopy) {
        *err = "out of memory";
        return false;
    }
    memcpy(pCopy, s_image, (size_t)s_imageSize);
    // Ownership of pCopy passes to SQLite here, even when the call fails, so no path below frees
    // it.
    if (sqlite3_deserialize(db, "main", pCopy, s_imageSize, s_imageSize,
                            SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_RESIZEABLE) != SQLITE_OK) {
        *err = sqlite3_errmsg(db);
        return false;
    }
    std::string cols = c_Columns;
    // Pairs each statement member with its SQL so that one loop prepares them all.
    struct {
        sqlite3_stmt** pp;
        std::string sql;
    } stmts[] = {
        {&stPoint, "SELECT " + cols + " FROM item WHERE key = ?1"},
        {&stCat, "SELECT " + cols + " FROM item WHERE cat = ?1"},
        {&stCast, "SELECT " + cols + " FROM item WHERE CAST(price AS REAL) >= ?1 AND CAST(price AS REAL) <= ?2"},
        {&stReal, "SELECT " + cols + " FROM item_typed WHERE price_num >= ?1 AND price_num <= ?2"},
    };
    for (auto& s : stmts) {
        if (sqlite3_prepare_v2(db, s.sql.c_str(), -1, s.pp, nullptr) != SQLITE_OK) {
            *err = sqlite3_errmsg(db);
            return false;
        }
    }
    return true;
}

SqliteConnection::~SqliteConnection() {
    // Statements go first, since sqlite3_close refuses to close a connection that still has any;
    // finalizing a null one does nothing.
    for (sqlite3_stmt* st : {stPoint, stCat, stCast, stReal}) sqlite3_finalize(st);
    sqlite3_close(db);
}

long SqliteConnection::Collect(sqlite3_stmt* st, char* out) {
    static const char c_Header[] = "KEY\tCAT\tNAME\tPRICE\tQTY\tNOTE\n";
    char* p = out;
    memcpy(p, c_Header, sizeof c_Header - 1);
    p += sizeof c_Header - 1;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < COL_COUNT; c++) {
            const unsigned char* v = sqlite3_column_text(st, c);
            // The length is asked for after the text, so it describes the text form just fetched.
            // The pointer is valid only until the next step, hence the immediate copy.
            int n = sqlite3_column_bytes(st, c);
            memcpy(p, v, (size_t)n);
            p += n;
            *p++ = '\t';
        }
        p[-1] = '\n';
    }
    // Leaves the statement ready for the next query's binds, which SQLite rejects on a statement
    // still in progress.
    sqlite3_reset(st);
    *p = 0;
    return p - out;
}

long SqliteConnection::PointQuery(const char* cKey, char* out) {
    // SQLITE_STATIC avoids a copy: cKey stays valid while Collect runs, and the next query binds
    // again before stepping.
    sqlite3_bind_text(stPoint, 1, cKey, (int)c_KeyLen, SQLITE_STATIC);
    return Collect(stPoint, out);
}

// Only key is indexed, so this reads the whole table. The text comparison includes the padding, so
// paddedCat must have the stored width.
long SqliteConnection::ScanCategory(const std::string& paddedCat, char* out) {
    sqlite3_bind_text(stCat, 1, paddedCat.data(), (int)paddedCat.size(), SQLITE_STATIC);
    return Collect(stCat, out);
}

// Both bounds are inclusive. The CAST takes the leading number of the text and ignores what
// follows it.
long SqliteConnection::ScanPriceCast(double dLo, double dHi, char* out) {
    sqlite3_bind_double(stCast, 1, dLo);
    sqlite3_bind_double(stCast, 2, dHi);
    return Collect(stCast, out);
}

long SqliteConnection::ScanPriceReal(double dLo, double dHi, char* out) {
    sqlite3_bind_double(stReal, 1, dLo);
    sqlite3_bind_double(stReal, 2, dHi);
    return Collect(stReal, out);
}

SqliteConnection* SqliteFor(int iThread) {
    std::lock_guard<std::mutex> lock(s_poolMutex);
    // Fills the pool up to the index: with an empty pool, iThread 3 opens connections 0 to 3. The
    // pool holds pointers, so a connection handed out earlier stays put when the vector grows.
    while ((int)s_pool.size() <= iThread) {
        SqliteConnection* c = new SqliteConnection;
        std::string err;
        if (!c->Open(&err)) {
            fprintf(stderr, "kx_bench: sqlite connection: %s\n", err.c_str());
            exit(2);
        }
        s_pool.push_back(c);
    }
    return s_pool[(size_t)iThread];
}

}  // namespace kxb
