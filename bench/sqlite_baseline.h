// The SQLite baseline: the item table in an in-memory database, every value stored as the padded
// text the segment holds, with an index on the key, so that selecting the six columns and joining
// them with tabs gives the library's result text byte for byte.
//
// The numeric range is asked two ways: on the stored text, with CAST(price AS REAL) (the same work
// as the library, a parse per row), and on a copy of the table with a REAL column beside the text.
//
// Thread safety: one Connection per thread. Each is a private copy of the database (deserialised
// from one image), so threads share nothing inside SQLite.
#ifndef KX_BENCH_SQLITE_BASELINE_H
#define KX_BENCH_SQLITE_BASELINE_H

#include <string>

#include "bench_data.h"

struct sqlite3;
struct sqlite3_stmt;

namespace kxb {

class SqliteConnection {
public:
    ~SqliteConnection();
    // Result texts, written into out (which must have room); the length of the text.
    long PointQuery(const char* cKey, char* out);
    long ScanCategory(const std::string& paddedCat, char* out);
    long ScanPriceCast(double dLo, double dHi, char* out);
    long ScanPriceReal(double dLo, double dHi, char* out);

private:
    friend SqliteConnection* SqliteFor(int iThread);
    bool Open(std::string* err);
    long Collect(sqlite3_stmt* st, char* out);

    sqlite3* db = nullptr;
    sqlite3_stmt* stPoint = nullptr;
    sqlite3_stmt* stCat = nullptr;
    sqlite3_stmt* stCast = nullptr;
    sqlite3_stmt* stReal = nullptr;
};

// Builds the database from the generator (once, before any benchmark).
void SqliteSetup(const Published& d);
// The connection of benchmark thread iThread (made on first use, kept for the run).
SqliteConnection* SqliteFor(int iThread);

}  // namespace kxb

#endif  // KX_BENCH_SQLITE_BASELINE_H
