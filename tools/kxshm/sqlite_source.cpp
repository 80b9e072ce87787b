// Runs the queries of one SQLite database file inside one read transaction.
#include "sqlite_source.h"

#include <sqlite3.h>

#include "number_conversion.h"
#include "query_rows.h"
#include "shown_text.h"

namespace kxshm {
namespace {

// Runs the queries of one database over a single connection, between one BEGIN and one COMMIT, and
// passes each result row as text cells to a QueryRows made for its table. A failing query is
// reported and ends only its own table. Failing to open the file or to begin ends the whole call.
// Each prepared statement is finalized before the next table, so none is left open at the commit
// and the close.
const int c_BusyTimeoutMs = 10000;  // a writer holding the file locked gets this long to finish

Cell Convert(sqlite3_stmt* st, int i) {
    Cell c;
    switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL: c.null = true; break;
    case SQLITE_INTEGER: c.text = std::to_string((long long)sqlite3_column_int64(st, i)); break;
    case SQLITE_FLOAT:
        // An empty text signals a value with no finite form, such as the infinity SQLite makes of
        // 9e999.
        c.text = ShortestRealText(sqlite3_column_double(st, i));
        if (c.text.empty()) c.refusal = "the value is not a finite number";
        break;
    case SQLITE_BLOB: c.refusal = "the value is a BLOB; convert it to text in the query"; break;
    default: {
        const unsigned char* p = sqlite3_column_text(st, i);
        // The text must be fetched before its byte count, since fetching may convert the value.
        // Using the count keeps bytes after an embedded NUL, so later checks can see them.
        c.text.assign((const char*)p, (size_t)sqlite3_column_bytes(st, i));
    }
    }
    return c;
}

// True when only blanks and semicolons follow the first statement.
bool OnlyOneStatement(const char* tail) {
    for (; *tail; ++tail)
        if (*tail != ';' && *tail != ' ' && *tail != '\t' && *tail != '\n' && *tail != '\r') return false;
    return true;
}

void ReadTable(sqlite3* db, const std::string& path, ManifestTable* t, Problems* problems) {
    QueryRows rows(t, path, problems);
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    const std::string& q = t->source.query;
    if (sqlite3_prepare_v2(db, q.c_str(), (int)q.size() + 1, &st, &tail) != SQLITE_OK) {
        rows.QueryFault(std::string("query failed: ") + sqlite3_errmsg(db));
        sqlite3_finalize(st);
        return;
    }
    // A query of only blanks or comments prepares without error but yields no statement.
    if (!st) {
        rows.QueryFault("the query holds no statement");
        return;
    }
    std::vector<std::string> names;
    for (int i = 0; i < sqlite3_column_count(st); ++i) names.push_back(sqlite3_column_name(st, i));
    if (!OnlyOneStatement(tail)) {
        rows.QueryFault("the query holds more than one statement");
    } else if (!sqlite3_stmt_readonly(st) || names.empty()) {
        // SQLite counts COMMIT as read-only too; having no result columns is what rejects it here,
        // before it could end the shared transaction.
        rows.QueryFault("the query must be a SELECT that only reads");
    } else if (rows.Columns(names)) {
        int rc;
        bool more = true;  // the table takes more rows
        std::vector<Cell> cells(names.size());
        while (more && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            for (size_t i = 0; i < names.size(); ++i) cells[i] = Convert(st, (int)i);
            more = rows.Row(cells);
        }
        // When the row sink stops the loop, rc is still SQLITE_ROW, which is no query failure.
        if (more && rc != SQLITE_DONE) rows.QueryFault(std::string("query failed: ") + sqlite3_errmsg(db));
    }
    sqlite3_finalize(st);
}

}  // namespace

void ReadSqliteTables(const std::string& path, const std::vector<ManifestTable*>& tables, Problems* problems) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // A failed open usually still hands back a handle, which holds the message and has to be
        // closed.
        problems->AddPlain(ShownText(path) +
                           ": cannot open the SQLite database: " + (db ? sqlite3_errmsg(db) : "out of memory"));
        problems->MarkUnreachable();
        sqlite3_close(db);
        return;
    }
    sqlite3_busy_timeout(db, c_BusyTimeoutMs);
    // A deferred transaction: the read transaction starts with the first query's first step and
    // holds every later query to the same state of the file.
    if (sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
        problems->AddPlain(ShownText(path) + ": cannot begin a read transaction: " + sqlite3_errmsg(db));
        problems->MarkUnreachable();
        sqlite3_close(db);
        return;
    }
    for (ManifestTable* t : tables) ReadTable(db, path, t, problems);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

}  // namespace kxshm
