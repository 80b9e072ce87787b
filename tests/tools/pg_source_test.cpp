// PostgreSQL sources against a real server that this test starts (PgServer): tables of one
// database come from one snapshot while another session commits changes; values convert as
// stated; a service name and a password file work with no password in the manifest; a refused
// connection, a wrong or missing password, a password in the manifest, a failed query, a NULL and a
// value too long are each named, exit 2 or 3, and nothing is published.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "pg_server.h"
#include "tool_harness.h"

namespace {

using kxtool::PgServer;
using kxtool::PrivateKey;
using kxtool::Replaced;
using kxtool::RunResult;
using kxtool::TempDir;
using ::testing::HasSubstr;

// Set only while the tests run. Deleting it in TearDown stops the server at a known point, not
// during the destruction of static objects.
PgServer* g_server = nullptr;

// Starts one server for the whole test program, since initdb and a server start for every test
// would be slow. The tests keep apart by using databases of their own.
class PgEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Stored before the check, so TearDown also deletes a server that failed to start. The
        // fatal failure keeps googletest from running the tests.
        g_server = new PgServer();
        ASSERT_TRUE(g_server->ok()) << g_server->error();
    }
    void TearDown() override {
        delete g_server;
        g_server = nullptr;
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

// A session of the test itself (not of the tool), with the password given directly.
class Session {
public:
    explicit Session(const std::string& db) {
        std::string text = g_server->ConnText(db) + " password=" + g_server->password();
        // libpq returns a connection object even when connecting fails, and it must still be
        // passed to PQfinish. A failure is recorded here without stopping the test, and later
        // statements then fail too.
        conn = PQconnectdb(text.c_str());
        EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    }
    ~Session() { PQfinish(conn); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // One call may hold several statements separated by semicolons. PQexec stops at the first that
    // fails and returns the last result, so checking that one result covers them all.
    void Exec(const std::string& sql) {
        PGresult* r = PQexec(conn, sql.c_str());
        ExecStatusType st = PQresultStatus(r);
        EXPECT_TRUE(st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) << sql << ": " << PQerrorMessage(conn);
        PQclear(r);
    }
    // Gives "?" when the query fails or does not return exactly one row, and records no test
    // failure, so it can be called in a polling loop.
    std::string Value(const std::string& sql) {
        PGresult* r = PQexec(conn, sql.c_str());
        // PQgetvalue points into the result, so the text is copied into v before PQclear frees it.
        std::string v = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "?";
        PQclear(r);
        return v;
    }

private:
    PGconn* conn = nullptr;
};

// A fresh database for one test, so tests do not see each other's tables.
std::string NewDatabase(const std::string& name) {
    // CREATE DATABASE needs an existing database to connect to, and initdb makes "postgres". The
    // name goes in unquoted and must be new in the cluster, because all tests share one server.
    Session admin("postgres");
    admin.Exec("CREATE DATABASE " + name);
    return name;
}

// A directory with a password file the tool reads through PGPASSFILE.
class Secrets {
public:
    explicit Secrets(const std::string& password) {
        // The fields are host, port, database, user and password. The three stars match any
        // connection, so only the user name has to agree.
        passFile = dir.Write("pgpass", std::string("*:*:*:") + PgServer::User() + ":" + password + "\n");
        // libpq ignores a password file that its group or others can access.
        chmod(passFile.c_str(), 0600);
    }
    std::vector<std::string> Env() const {
        // PGSERVICEFILE must stay last: the service name test replaces it through env.back().
        return {"PGPASSFILE=" + passFile, "PGPASSWORD=", "PGSERVICEFILE=/nonexistent"};
    }
    TempDir dir;
    std::string passFile;
};

// The harness's item manifest with its table read from PostgreSQL by query (a TOML literal text).
std::string ItemManifest(const std::string& connection, const std::string& query) {
    // The connection stands in single quotes and must not contain one. The query stands in triple
    // quotes, so it can use both 'A01' and "CODE" unescaped.
    return Replaced(kxtool::c_ItemManifest, "data = \"items.tsv\"",
                    "postgres = '" + connection + "'\nquery = '''" + query + "'''");
}

RunResult Publish(const PrivateKey& key, const TempDir& dir, const std::vector<std::string>& env) {
    return kxtool::RunPublishFile(key, dir.path() + "/m.toml", env);
}

// Reads the table back from the segments under the key, so the tests compare what was really
// stored. The output starts with a line of column names.
RunResult AllRows(const PrivateKey& key, const std::string& table) {
    return kxtool::RunTool({"query", "--tsv", "--key", key.text(), table, "AllDataOutput"});
}

// PostgreSQL folds unquoted names to lower case, so the aliases are quoted to match the manifest's
// upper-case columns. ORDER BY fixes the order of the records.
const char c_ItemQuery[] = R"(SELECT code AS "CODE", name AS "NAME", price AS "PRICE" FROM item ORDER BY code)";

TEST(PgSource, TablesOfOneDatabaseComeFromOneSnapshot) {
    std::string db = NewDatabase("snap");
    Session s(db);
    s.Exec(
        "CREATE TABLE a (code text, val text); CREATE TABLE b (code text, val text);"
        "INSERT INTO a VALUES ('K', 'old'); INSERT INTO b VALUES ('K', 'old')");
    // Table A's query sleeps, so the update below commits while it runs and before B's query starts;
    // only one snapshot for both keeps B at the state A saw.
    std::string conn = g_server->ConnText(db);
    std::string manifest = "[[group]]\nname = \"G\"\n";
    for (const char* t : {"A", "B"}) {
        // pg_sleep in FROM adds a single row to the join, so it delays the query by two seconds
        // without changing the number of records.
        std::string from = std::string(t) == "A" ? "a, pg_sleep(2)" : "b";
        manifest += std::string("\n[[group.table]]\nid = \"") + t + "\"\nnumber = 1\npostgres = '" + conn +
                    "'\nquery = '''SELECT code AS \"CODE\", val AS \"VAL\" FROM " + from +
                    "'''\ncolumns = [{ name = \"CODE\", size = 4 }, { name = \"VAL\", size = 4 }]\n";
    }
    TempDir dir;
    dir.Write("m.toml", manifest);
    Secrets secrets(g_server->password());
    PrivateKey key;
    RunResult published;
    // Publishing runs in its own thread so that this one can commit in the meantime. published
    // must not be read before the join.
    std::thread publisher([&] { published = Publish(key, dir, secrets.Env()); });
    // This query contains the text pg_sleep as well and would find itself; the application name
    // limits the count to the tool's session.
    const std::string sleeping =
        "SELECT count(*) FROM pg_stat_activity WHERE application_name = 'kxshm' AND state = 'active' AND query LIKE "
        "'%pg_sleep%'";
    // Polls every 20 ms, which is short against the two seconds of sleep, and gives up after 20
    // seconds so that a publish that fails early cannot hang the test.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (s.Value(sleeping) != "1" && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(s.Value(sleeping), "1") << "the publish's first query was never seen running";
    // One transaction changes both tables, so no snapshot can hold the new value of one and the
    // old value of the other.
    s.Exec("BEGIN; UPDATE a SET val = 'new'; UPDATE b SET val = 'new'; COMMIT");
    // Still seeing the sleep after the commit proves that B's query starts later than the update.
    // Without this check, B could show "old" merely because it was read before the change.
    EXPECT_EQ(s.Value(sleeping), "1") << "the update did not commit while the first query ran";
    publisher.join();
    ASSERT_EQ(published.status, 0) << published.err;
    EXPECT_EQ(AllRows(key, "A").out, "CODE\tVAL\nK\told\n");
    // With a snapshot for each query, A would still give "old" but B would give "new".
    EXPECT_EQ(AllRows(key, "B").out, "CODE\tVAL\nK\told\n");
    // The next publish sees the committed state.
    RunResult again = Publish(key, dir, secrets.Env());
    ASSERT_EQ(again.status, 0) << again.err;
    // Shows that the "old" above came from the snapshot and not from an update that never took
    // effect.
    EXPECT_EQ(AllRows(key, "B").out, "CODE\tVAL\nK\tnew\n");
}

TEST(PgSource, ValuesConvertToStatedTexts) {
    std::string db = NewDatabase("conv");
    Session s(db);
    s.Exec("SET TimeZone = 'Asia/Tokyo'");  // the tool's session converts in UTC whatever the server says
    s.Exec(
        "CREATE TABLE v (k int, i bigint, r float8, f float4, n numeric, b boolean, d date, ts timestamp, "
        "tz timestamptz, c char(3), t text);"
        "INSERT INTO v VALUES (1, 9007199254740993, 0.1, 0.1, 12.50, true, '2025-01-10', '2025-01-10 12:34:56', "
        "'2025-01-10 09:00:00+09', 'ab', 'x,y'), (2, -42, 1e20, 3.5, -0.001, false, '1999-12-31', "
        "'2000-02-29 00:00:00.25', '2025-06-30 23:59:59.5+00', 'abc', '')");
    std::string cols;
    for (const char* c : {"K", "I", "R", "F", "N", "B", "D", "TS", "TZ", "C", "T"})
        cols += std::string(cols.empty() ? "" : ", ") + "{ name = \"" + c + "\", size = 24 }";
    TempDir dir;
    // SELECT * returns lower-case names such as k and ts while the manifest has K and TS, so the
    // columns are matched by position. The list above must therefore keep the order of CREATE
    // TABLE.
    dir.Write("m.toml", "[[group]]\nname = \"G\"\n\n[[group.table]]\nid = \"V\"\nnumber = 1\npostgres = '" +
                            g_server->ConnText(db) + "'\nquery = 'SELECT * FROM v ORDER BY k'\n" +
                            "columns_from = \"position\"\ncolumns = [" + cols + "]\n");
    Secrets secrets(g_server->password());
    PrivateKey key;
    RunResult r = Publish(key, dir, secrets.Env());
    ASSERT_EQ(r.status, 0) << r.err;
    // The values sit where conversions tend to lose something: 9007199254740993 is 2^53 + 1, which
    // a double cannot hold; 12.50 keeps its last zero; 09:00 at +09 becomes 00:00 at +00; and
    // char(3) pads "ab" to "ab ".
    EXPECT_EQ(AllRows(key, "V").out,
              "K\tI\tR\tF\tN\tB\tD\tTS\tTZ\tC\tT\n"
              "1\t9007199254740993\t0.1\t0.1\t12.50\t1\t2025-01-10\t2025-01-10 12:34:56\t2025-01-10 00:00:00+00\tab "
              "\tx,y\n"
              "2\t-42\t1e+20\t3.5\t-0.001\t0\t1999-12-31\t2000-02-29 00:00:00.25\t2025-06-30 23:59:59.5+00\tabc\t\n");
}

TEST(PgSource, ServiceNameWithThePasswordFromAPasswordFile) {
    std::string db = NewDatabase("svc");
    Session s(db);
    s.Exec("CREATE TABLE item (code text, name text, price int); INSERT INTO item VALUES ('A01', 'PEN', 100)");
    Secrets secrets(g_server->password());
    // The service section holds everything but the password, which has to come from the password
    // file. The manifest below carries only the word "catalog".
    std::string services = secrets.dir.Write("services", "[catalog]\nhost=" + g_server->socketDir() +
                                                             "\nport=" + std::to_string(g_server->port()) +
                                                             "\nuser=" + PgServer::User() + "\ndbname=" + db + "\n");
    TempDir dir;
    dir.Write("m.toml", ItemManifest("catalog", c_ItemQuery));
    PrivateKey key;
    std::vector<std::string> env = secrets.Env();
    env.back() = "PGSERVICEFILE=" + services;
    RunResult r = Publish(key, dir, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(AllRows(key, "ITEM").out, "CODE\tNAME\tPRICE\nA01\tPEN\t100\n");
}

// One refused publish: what goes into the manifest and the password file, and what must come out.
// Every text in messages has to appear somewhere in standard error.
struct Failure {
    const char* name;
    std::string connection;  // empty: the test database
    std::string query;
    std::string password;  // in the password file
    std::vector<std::string> messages;
    // 3 when no connection can be made, 2 when the manifest, the query or a value is refused.
    int status;
};

TEST(PgSource, EachFailureIsNamedAndNothingIsPublished) {
    std::string db = NewDatabase("bad");
    Session s(db);
    // Here price is text, so that "2x" can be stored. A02 to A04 each break one rule: a NULL name,
    // a name of 7 bytes for a column of 6, and a price that is no number. In the division case,
    // A01 gives 100 / (100 - 250) = 0 and only then A02 divides by 250 - 250.
    s.Exec(
        "CREATE TABLE item (code text, name text, price text);"
        "INSERT INTO item VALUES ('A01', 'PEN', '100'), ('A02', NULL, '250'), ('A03', 'INKPOTS', '5'),"
        "('A04', 'INK', '2x')");
    const std::string good = g_server->ConnText(db), pw = g_server->password();
    // Selects a single record, so each case meets only its own bad value and the message always
    // speaks of row 1.
    auto only = [](const char* code) {
        return std::string(R"(SELECT code AS "CODE", name AS "NAME", price AS "PRICE" FROM item WHERE code = ')") +
               code + "'";
    };
    // Messages about a query or a value start with the connection text, which is why ConnText()
    // leaves the password out.
    const std::string origin = "postgres " + good + ": ";
    // clang-format off
    const Failure cases[] = {
        {"connection refused", "host=" + g_server->socketDir() + " port=1 user=kxtest dbname=" + db, only("A01"), pw,
         {"cannot connect: ", "No such file or directory"}, 3},
        {"wrong password", "", only("A01"), "not-the-password",
         {"cannot connect: ", "password authentication failed for user \"kxtest\""}, 3},
        {"no password anywhere", "", only("A01"), "",
         {"cannot connect: ", "no password supplied"}, 3},
        {"password in the manifest", good + " password=" + pw, only("A01"), pw,
         {"table ITEM: the postgres connection text holds a password; keep it out of the manifest"}, 2},
        {"query error", "", "SELECT code FROM nothing_here", pw,
         {origin + "table ITEM: query failed: relation \"nothing_here\" does not exist"}, 2},
        {"an error after the first rows", "",
         R"(SELECT code AS "CODE", name AS "NAME", (100 / (price::int - 250))::text AS "PRICE" FROM item )"
         R"(WHERE code IN ('A01', 'A02') ORDER BY code)",
         pw, {origin + "table ITEM: query failed: division by zero"}, 2},
        {"a query that writes", "", "INSERT INTO item VALUES ('A09', 'X', '1') RETURNING *", pw,
         {origin + "table ITEM: query failed: cannot execute INSERT in a read-only transaction"}, 2},
        {"NULL", "", only("A02"), pw, {origin + "table ITEM: row 1 (CODE=A02): column NAME is NULL; give it a value (COALESCE in the query)"}, 2},
        {"value too long", "", only("A03"), pw,
         {origin + "table ITEM: row 1 (CODE=A03): value of 7 bytes is longer than column NAME (6 bytes); shorten the value or widen the column"}, 2},
        {"number that does not read whole", "", only("A04"), pw,
         {origin + "table ITEM: row 1 (CODE=A04): value of numeric column PRICE is not a number: 2x"}, 2},
        {"bytea", "", R"(SELECT code AS "CODE", 'x'::bytea AS "NAME", price AS "PRICE" FROM item WHERE code = 'A01')",
         pw, {origin + "table ITEM: row 1 (CODE=A01): column NAME: the value is bytea; convert it to text in the query"}, 2},
    };
    // clang-format on
    for (const Failure& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        dir.Write("m.toml", ItemManifest(c.connection.empty() ? good : c.connection, c.query));
        Secrets secrets(c.password);
        // A new key for each case starts without segments, so any that exist afterwards were made
        // by the refused publish.
        PrivateKey key;
        RunResult r = Publish(key, dir, secrets.Env());
        EXPECT_EQ(r.status, c.status) << r.err;
        for (const std::string& m : c.messages) EXPECT_THAT(r.err, HasSubstr(m));
        EXPECT_THAT(r.err, ::testing::EndsWith("kxshm: publish: nothing published\n"));
        // This matters most for the case whose manifest contains the real password: the refusal
        // must not quote the text it complains about.
        EXPECT_EQ(r.err.find(pw), std::string::npos) << "a message shows the password";
        EXPECT_TRUE(key.Existing().empty()) << "a refused publish created segments";
    }
}

}  // namespace
