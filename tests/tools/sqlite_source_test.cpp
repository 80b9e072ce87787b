// SQLite sources against real database files made with the sqlite3 shell: the sample tables read
// from a database publish the same bytes as from their data files; integers, reals and texts
// convert as stated; columns map by name or by position; NULL, BLOB, long values, bad numbers,
// control bytes in keys, broken queries and missing files are refused with the row's key and
// column named, nothing published; tables of one file come from one state of it while another
// process commits.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <thread>

#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::ReadFile;
using kxtool::Replaced;
using kxtool::RunResult;
using kxtool::TempDir;

// Runs SQL through the sqlite3 shell on dir/db.sqlite.
void Sql(const TempDir& dir, const std::string& sql) {
    std::string script = dir.Write("setup.sql", sql);
    RunResult r = kxtool::RunShell("sqlite3 -batch -bail db.sqlite < setup.sql", dir.path(), {});
    // -bail makes the shell stop at the first failing statement with a non-zero status. A failed
    // assertion leaves only this helper, not the test that called it.
    ASSERT_EQ(r.status, 0) << r.err;
}

// The item manifest of the harness with its table read from db.sqlite by query.
std::string ItemManifest(const std::string& query, const std::string& extra = "") {
    // The query lands inside a one-line TOML string in double quotes, so it must hold neither a
    // double quote nor a line break. extra follows the closing quote directly and so has to begin
    // with its own newline, as "\ncolumns_from = ..." does.
    return Replaced(kxtool::c_ItemManifest, "data = \"items.tsv\"",
                    "sqlite = \"db.sqlite\"\nquery = \"" + query + "\"" + extra);
}

// name and price have no declared type, so SQLite stores what is inserted unconverted: 100 stays
// an integer, 2.5 a real, and the bad values set later stay a BLOB or text.
const char c_ItemTable[] =
    "CREATE TABLE item (code TEXT, name, price);\n"
    "INSERT INTO item VALUES ('A01', 'PEN', 100), ('A02', 'INK', 2.5);\n";
// The aliases match the manifest's column names letter for letter, and ORDER BY rowid keeps
// insertion order, so "row 2" in the expected messages is the A02 row.
const char c_ItemQuery[] = "SELECT code AS CODE, name AS NAME, price AS PRICE FROM item ORDER BY rowid";

RunResult AllRows(const PrivateKey& key, const std::string& table) {
    return kxtool::RunTool({"query", "--tsv", "--key", key.text(), table, "AllDataOutput"});
}

TEST(SqliteSource, SampleTablesPublishTheSameBytesAsTheirDataFiles) {
    TempDir dir;
    std::string sample = kxtool::SourceDir() + "/examples/sample";
    RunResult r = kxtool::RunShell(sample + "/make_sqlite.sh " + dir.path() + "/sample.sqlite", dir.path(), {});
    ASSERT_EQ(r.status, 0) << r.err;
    dir.Write("m.toml", ReadFile(sample + "/manifest-sqlite.toml"));
    PrivateKey fromDb, fromFiles;
    r = kxtool::RunPublish(fromDb, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = kxtool::RunPublishFile(fromFiles, sample + "/manifest.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<unsigned char>> a = kxtool::KeylessSegments(fromDb), b = kxtool::KeylessSegments(fromFiles);
    // Without a fixed count, two empty lists would compare equal and the test would pass on
    // nothing.
    EXPECT_EQ(a.size(), 5u);
    EXPECT_TRUE(a == b);
}

TEST(SqliteSource, ValuesConvertToStatedTexts) {
    TempDir dir;
    // 9007199254740993 is 2^53 + 1, which a double cannot hold: an integer read as a real would
    // end in 992. 120.0 must lose its fraction, 1.0/3 must keep sixteen digits, and the doubled
    // quote in 'x''y' is SQL for a single one.
    Sql(dir,
        "CREATE TABLE v (n, r, t);\n"
        "INSERT INTO v VALUES (9007199254740993, 0.1, 'a b'), (-42, 1e20, '2025-01-10'), (0, 120.0, ''),"
        " (1, 1.0/3, '12:30:00'), (2, -0.5, 'x''y');\n");
    const char manifest[] = R"([[group]]
name = "G"

[[group.table]]
id = "V"
number = 1
sqlite = "db.sqlite"
query = "SELECT n AS N, r AS R, t AS T FROM v ORDER BY rowid"
columns = [{ name = "N", size = 20 }, { name = "R", size = 24, numeric = true }, { name = "T", size = 12 }]
)";
    dir.Write("m.toml", manifest);
    PrivateKey key;
    RunResult r = kxtool::RunPublish(key, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = AllRows(key, "V");
    EXPECT_EQ(r.out,
              "N\tR\tT\n"
              "9007199254740993\t0.1\ta b\n"
              "-42\t1e+20\t2025-01-10\n"
              "0\t120\t\n"
              "1\t0.3333333333333333\t12:30:00\n"
              "2\t-0.5\tx'y\n");
}

TEST(SqliteSource, TablesOfOneFileComeFromOneState) {
    TempDir dir;
    // WAL lets the writer commit while a reader holds its snapshot. With a rollback journal the
    // reader's lock would hold the commits up, and the check on during below could fail.
    Sql(dir,
        "PRAGMA journal_mode = WAL;\n"
        "CREATE TABLE a (code TEXT, val INTEGER); CREATE TABLE b (code TEXT, val INTEGER);\n"
        "INSERT INTO a VALUES ('K', 0); INSERT INTO b VALUES ('K', 0);\n");
    // A's query takes a while (it counts to two million first), and a writer raises both values in
    // one transaction after another all the while: the two tables must still show one value.
    const char manifest[] = R"([[group]]
name = "G"

[[group.table]]
id = "A"
number = 1
sqlite = "db.sqlite"
query = """
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000)
SELECT code AS CODE, val AS VAL FROM a WHERE (SELECT max(x) FROM c) > 0"""
columns = [{ name = "CODE", size = 4 }, { name = "VAL", size = 12 }]

[[group.table]]
id = "B"
number = 2
sqlite = "db.sqlite"
query = "SELECT code AS CODE, val AS VAL FROM b"
columns = [{ name = "CODE", size = 4 }, { name = "VAL", size = 12 }]
)";
    dir.Write("m.toml", manifest);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir.path() + "/db.sqlite").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    std::thread writer([&] {
        while (!stop) {
            // BEGIN IMMEDIATE takes the write lock before the first update, and both updates share
            // one commit, so a and b are equal in each committed state. Unequal values after the
            // publish could only come from reading two states.
            int rc = sqlite3_exec(db, "BEGIN IMMEDIATE; UPDATE a SET val = val + 1; UPDATE b SET val = val + 1; COMMIT",
                                  nullptr, nullptr, nullptr);
            if (rc == SQLITE_OK) ++commits;
        }
    });
    PrivateKey key;
    int before = commits;
    RunResult r = kxtool::RunPublish(key, dir.path());
    int during = commits - before;
    // The thread is stopped and joined before the next ASSERT, because returning from the test
    // with a joinable thread ends the process. The connection it uses is closed only after the
    // join.
    stop = true;
    writer.join();
    sqlite3_close(db);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GE(during, 2) << "the writer did not commit while the publish read";
    std::string a = AllRows(key, "A").out, b = AllRows(key, "B").out;
    // The published value depends on timing, so only the first 11 bytes are fixed: 9 for the
    // header line and 2 for "K" and its tab. The values are then checked by comparing both outputs
    // whole.
    EXPECT_EQ(a.substr(0, 11), "CODE\tVAL\nK\t");
    EXPECT_EQ(a, b);
}

TEST(SqliteSource, ColumnsMapByPosition) {
    TempDir dir;
    Sql(dir, c_ItemTable);
    // These lower-case result names do not match CODE, NAME and PRICE; matched by name, the query
    // would be refused as in the "a column missing by name" case below.
    dir.Write("m.toml",
              ItemManifest("SELECT code, name, price FROM item ORDER BY rowid", "\ncolumns_from = \"position\""));
    PrivateKey key;
    RunResult r = kxtool::RunPublish(key, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(AllRows(key, "ITEM").out, "CODE\tNAME\tPRICE\nA01\tPEN\t100\nA02\tINK\t2.5\n");
}

struct BadQuery {
    const char* name;
    std::string setup;  // SQL run after the item table is made
    std::string query;
    // Holds the text between the leading "kxshm: publish: " and the closing "nothing published"
    // line, both added by the test. A message of several lines has to carry the prefix on its
    // later lines itself.
    std::string message;
    int status;
};

// The first six cases spoil data through setup and keep c_ItemQuery; the other five leave the data
// alone and spoil the query. '25O' ends in the letter O, INKPOTS has 7 bytes against NAME's 6, and
// the tab put in by char(9) is expected back as \x09, so the key A, tab, 2 prints as A\x092.
const BadQuery c_BadQueries[] = {
    {"NULL", "UPDATE item SET name = NULL WHERE code = 'A02';", c_ItemQuery,
     "db.sqlite: table ITEM: row 2 (CODE=A02): column NAME is NULL; give it a value (COALESCE in the query)", 2},
    {"value too long", "UPDATE item SET name = 'INKPOTS' WHERE code = 'A02';", c_ItemQuery,
     "db.sqlite: table ITEM: row 2 (CODE=A02): value of 7 bytes is longer than column NAME (6 bytes); shorten the "
     "value or widen the column",
     2},
    {"a bad row does not hide the next", "UPDATE item SET name = NULL;", c_ItemQuery,
     "db.sqlite: table ITEM: row 1 (CODE=A01): column NAME is NULL; give it a value (COALESCE in the query)\n"
     "kxshm: publish: db.sqlite: table ITEM: row 2 (CODE=A02): column NAME is NULL; give it a value (COALESCE in the "
     "query)",
     2},
    {"BLOB", "UPDATE item SET name = x'00ff' WHERE code = 'A01';", c_ItemQuery,
     "db.sqlite: table ITEM: row 1 (CODE=A01): column NAME: the value is a BLOB; convert it to text in the query", 2},
    {"number that does not read whole", "UPDATE item SET price = '25O' WHERE code = 'A02';", c_ItemQuery,
     "db.sqlite: table ITEM: row 2 (CODE=A02): value of numeric column PRICE is not a number: 25O", 2},
    {"control byte in a key", "UPDATE item SET code = 'A' || char(9) || '2' WHERE code = 'A02';", c_ItemQuery,
     "db.sqlite: table ITEM: row 2 (CODE=A\\x092): byte 0x09 in index key column CODE; key values must not hold "
     "bytes below 0x20",
     2},
    {"no such table", "", "SELECT code AS CODE, name AS NAME, price AS PRICE FROM items",
     "db.sqlite: table ITEM: query failed: no such table: items", 2},
    {"a column missing by name", "", "SELECT code AS CODE, name, price AS PRICE FROM item",
     "db.sqlite: table ITEM: the query gives no column NAME (name it with AS, or set columns_from = \"position\")", 2},
    {"a column left over", "", "SELECT code AS CODE, name AS NAME, price AS PRICE, 1 AS X FROM item",
     "db.sqlite: table ITEM: the query gives column X, which the table does not have", 2},
    {"a statement that writes", "", "DELETE FROM item",
     "db.sqlite: table ITEM: the query must be a SELECT that only reads", 2},
    {"two statements", "", "SELECT code AS CODE, name AS NAME, price AS PRICE FROM item; SELECT 1",
     "db.sqlite: table ITEM: the query holds more than one statement", 2},
};

TEST(SqliteSource, EachBadRowOrQueryIsNamedAndNothingIsPublished) {
    for (const BadQuery& c : c_BadQueries) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Sql(dir, std::string(c_ItemTable) + c.setup);
        dir.Write("m.toml", ItemManifest(c.query));
        PrivateKey key;
        RunResult r = kxtool::RunPublish(key, dir.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, "kxshm: publish: " + c.message + "\nkxshm: publish: nothing published\n");
        EXPECT_TRUE(key.Existing().empty()) << "a refused publish created segments";
    }
}

TEST(SqliteSource, ColumnCountByPositionAndMissingFileAreRefused) {
    TempDir dir;
    Sql(dir, c_ItemTable);
    PrivateKey key;
    dir.Write("m.toml", ItemManifest("SELECT code, name FROM item", "\ncolumns_from = \"position\""));
    RunResult r = kxtool::RunPublish(key, dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "kxshm: publish: db.sqlite: table ITEM: the query gives 2 columns, the table has 3\n"
              "kxshm: publish: nothing published\n");
    // Only the name in the manifest changes; db.sqlite itself stays. A file that cannot be opened
    // is status 3, where a query that does not fit the table is 2.
    dir.Write("m.toml", Replaced(ItemManifest(c_ItemQuery), "db.sqlite", "none.sqlite"));
    r = kxtool::RunPublish(key, dir.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err,
              "kxshm: publish: none.sqlite: cannot open the SQLite database: unable to open database file\n"
              "kxshm: publish: nothing published\n");
    EXPECT_TRUE(key.Existing().empty());
}

}  // namespace
