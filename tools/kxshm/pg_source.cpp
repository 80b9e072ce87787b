// Connects, opens the snapshot, runs each table's query and converts the values.
#include "pg_source.h"

#include <libpq-fe.h>

#include <memory>

#include "query_rows.h"
#include "shown_text.h"

namespace kxshm {
namespace {

// Type ids of the built-in types whose text form is converted or refused.
const Oid c_BoolOid = 16, c_ByteaOid = 17, c_Float4Oid = 700, c_Float8Oid = 701, c_NumericOid = 1700;

const char c_SessionSettings[] =
    "SET DateStyle = 'ISO, YMD'; SET TimeZone = 'UTC'; SET extra_float_digits = 1; SET IntervalStyle = 'postgres'";
const char c_Begin[] = "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY";

struct ConnCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultCloser {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
using Result = std::unique_ptr<PGresult, ResultCloser>;

// libpq's messages span lines and end in a line feed; one line reads better after "kxshm: ".
std::string OneLine(const char* text) {
    std::string out;
    for (const char* p = text ? text : ""; *p; ++p) {
        bool blank = *p == '\n' || *p == '\t' || *p == '\r' || *p == ' ';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : *p;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string ConnectionText(const std::string& connection) {
    bool uri = connection.rfind("postgres://", 0) == 0 || connection.rfind("postgresql://", 0) == 0;
    if (uri || connection.find('=') != std::string::npos) return connection;
    return "service=" + connection;
}

// False with a problem when the text does not parse or carries a password. The messages name the
// table rather than the connection text, which may hold the password.
bool CheckConnectionText(const std::string& text, const std::string& table, Problems* problems) {
    char* err = nullptr;
    PQconninfoOption* opts = PQconninfoParse(text.c_str(), &err);
    if (!opts) {
        problems->AddPlain("table " + table +
                           ": the postgres connection text does not parse: " + ShownText(OneLine(err)));
        PQfreemem(err);
        return false;
    }
    bool password = false;
    for (PQconninfoOption* o = opts; o->keyword; ++o)
        password = password || (std::string(o->keyword) == "password" && o->val && *o->val);
    PQconninfoFree(opts);
    if (password)
        problems->AddPlain("table " + table +
                           ": the postgres connection text holds a password; keep it out of the manifest and give "
                           "it through PGPASSFILE or ~/.pgpass, a service file or PGPASSWORD");
    return !password;
}

bool IsNotFinite(const std::string& v) { return v == "NaN" || v == "Infinity" || v == "-Infinity"; }

Cell Convert(const PGresult* r, int row, int col) {
    Cell c;
    if (PQgetisnull(r, row, col)) {
        c.null = true;
        return c;
    }
    c.text.assign(PQgetvalue(r, row, col), (size_t)PQgetlength(r, row, col));
    Oid type = PQftype(r, col);
    if (type == c_BoolOid) {
        c.text = c.text == "t" ? "1" : "0";
    } else if (type == c_ByteaOid) {
        c.refusal = "the value is bytea; convert it to text in the query";
    } else if ((type == c_Float4Oid || type == c_Float8Oid || type == c_NumericOid) && IsNotFinite(c.text)) {
        c.refusal = "the value " + c.text + " is not a finite number";
    }
    return c;
}

std::vector<std::string> ColumnNames(const PGresult* r) {
    std::vector<std::string> names;
    for (int i = 0; i < PQnfields(r); ++i) names.push_back(PQfname(r, i));
    return names;
}

// Runs one table's query, its rows streamed one at a time (single-row mode) so that a large table
// is never held twice. False when the transaction can go no further (the query failed).
bool ReadTable(PGconn* conn, const std::string& origin, ManifestTable* t, Problems* problems) {
    QueryRows rows(t, origin, problems);
    if (!PQsendQueryParams(conn, t->source.query.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        rows.QueryFault("query failed: " + OneLine(PQerrorMessage(conn)));
        return false;
    }
    PQsetSingleRowMode(conn);
    bool columnsRead = false, columnsOk = false, failed = false, noRows = false;
    std::vector<Cell> cells;
    // libpq needs every result read, up to the null that ends the query, also after a fault.
    while (Result r{PQgetResult(conn)}) {
        ExecStatusType status = PQresultStatus(r.get());
        if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
            if (!columnsRead) {
                std::vector<std::string> names = ColumnNames(r.get());
                columnsOk = rows.Columns(names);
                columnsRead = true;
                cells.resize(names.size());
            }
            // columnsOk turns false too when the table takes no more rows; the rest is read past.
            for (int row = 0; columnsOk && row < PQntuples(r.get()); ++row) {
                for (int i = 0; i < (int)cells.size(); ++i) cells[i] = Convert(r.get(), row, i);
                columnsOk = rows.Row(cells);
            }
        } else if (status == PGRES_COMMAND_OK) {
            noRows = true;
        } else if (!failed) {
            const char* primary = PQresultErrorField(r.get(), PG_DIAG_MESSAGE_PRIMARY);
            rows.QueryFault("query failed: " + OneLine(primary ? primary : PQerrorMessage(conn)));
            failed = true;
        }
    }
    if (noRows && !failed) rows.QueryFault("the query returns no rows; it must be a SELECT");
    return !failed;
}

bool Run(PGconn* conn, const char* sql, const std::string& origin, Problems* problems) {
    Result r(PQexec(conn, sql));
    if (PQresultStatus(r.get()) == PGRES_COMMAND_OK) return true;
    problems->AddPlain(ShownText(origin) + ": " + ShownText(OneLine(PQerrorMessage(conn))));
    problems->MarkUnreachable();
    return false;
}

}  // namespace

void ReadPostgresTables(const std::string& connection, const std::vector<ManifestTable*>& tables, Problems* problems) {
    const std::string origin = "postgres " + connection;
    const std::string text = ConnectionText(connection);
    if (!CheckConnectionText(text, tables.front()->table.tblId, problems)) return;
    // Our defaults come first so that the connection text can override them.
    const char* const keywords[] = {"connect_timeout", "application_name", "client_encoding", "dbname", nullptr};
    const char* const values[] = {"10", "kxshm", "UTF8", text.c_str(), nullptr};
    Conn conn(PQconnectdbParams(keywords, values, 1));
    if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
        problems->AddPlain(ShownText(origin) + ": cannot connect: " +
                           ShownText(OneLine(conn ? PQerrorMessage(conn.get()) : "out of memory")));
        problems->MarkUnreachable();
        return;
    }
    if (!Run(conn.get(), c_SessionSettings, origin, problems) || !Run(conn.get(), c_Begin, origin, problems)) return;
    for (ManifestTable* t : tables) {
        if (!ReadTable(conn.get(), origin, t, problems)) break;
    }
    Result end(PQexec(conn.get(), "ROLLBACK"));  // nothing was written; ending the snapshot is all
}

}  // namespace kxshm
