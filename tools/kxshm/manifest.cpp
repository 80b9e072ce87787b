// Reads the TOML manifest into groups, tables and patterns; each text is checked against the fixed
// field it goes into, names against duplicates, and the conditions by pattern_rules.
#include "manifest.h"

#include <stdint.h>
#include <toml++/toml.h>

#include <filesystem>
#include <iostream>
#include <iterator>
#include <set>

#include "KX_SHMCOM.h"
#include "manifest_text.h"
#include "pattern_rules.h"
#include "progress.h"
#include "shown_text.h"
#include "source_reader.h"

namespace kxshm {

// Loads a manifest in stages, collecting problems with their places instead of stopping at the
// first one. LoadManifest calls ReadToml, which parses the text and walks groups, tables, columns
// and patterns through one Reader; then come the pattern checks and last the table sources. A
// stage starts only if the problem list is still empty, so later stages meet values that passed
// the earlier checks. Within the walk, bad values are reported and reading goes on, with the
// shared Problems list deciding the result. The sets of group names and table ids span the whole
// manifest.
void Problems::Add(const SourcePos& at, const std::string& what) {
    AddPlain(at.file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column) + ": " + what);
}

// Once the list is full, further problems are only counted in lMore, so their number is kept while
// the list stops growing.
void Problems::AddPlain(const std::string& what) {
    if (full()) {
        ++lMore;
        return;
    }
    list.push_back(what);
}

size_t Manifest::TableCount() const {
    size_t n = 0;
    for (const ManifestGroup& g : groups) n += g.tables.size();
    return n;
}

namespace {

const char* const c_AllRowsNames[] = {"AllDataOutput", "AllDataOutput-back"};

// Reads the typed values of one TOML table and reports what is wrong with them, with places.
class Reader {
public:
    Reader(std::string file, Problems* problems) : file(std::move(file)), problems(problems) {}

    SourcePos At(const toml::node& n) const { return At(n.source()); }
    SourcePos At(const toml::source_region& r) const { return {file, r.begin.line, r.begin.column}; }
    void Problem(const SourcePos& at, const std::string& what) { problems->Add(at, what); }

    // Reports every key of t that is not in allowed.
    void OnlyKeys(const toml::table& t, std::initializer_list<const char*> allowed, const char* where) {
        // Keys are compared exactly, and each unknown one is reported at its own place, so a
        // misspelt optional key is an error and not silently ignored.
        for (auto&& [k, v] : t) {
            bool known = false;
            for (const char* a : allowed) known = known || k.str() == a;
            if (!known) Problem(At(k.source()), "unknown key '" + ShownText(std::string(k.str())) + "' in " + where);
        }
    }

    // A text of at most maxLen bytes without the bytes that cannot be stored or shown (tab, line
    // feed, NUL, fill byte). Absent: "" (or a problem at owner when required).
    std::string Text(const toml::table& t, const char* key, size_t maxLen, bool required, const SourcePos& owner) {
        const toml::node* n = t.get(key);
        if (!n) {
            if (required) Problem(owner, std::string("'") + key + "' is missing");
            return "";
        }
        const auto* s = n->as_string();
        if (!s) {
            Problem(At(*n), std::string("'") + key + "' must be a text");
            return "";
        }
        // A text that fails the check is still returned so that reading can go on; the problem
        // recorded for it makes ReadToml return false.
        CheckText(s->get(), key, maxLen, required, At(*n));
        return s->get();
    }

    void CheckText(const std::string& v, const std::string& what, size_t maxLen, bool required, const SourcePos& at) {
        if (required && v.empty()) Problem(at, "'" + what + "' is empty");
        // Length is counted in bytes, not characters: a text of 10 three-byte UTF-8 characters
        // needs a maxLen of at least 30. Callers filling a char field pass its size less one,
        // leaving room for the terminator.
        if (v.size() > maxLen)
            Problem(at, "'" + what + "' is longer than " + std::to_string(maxLen) + " bytes: " + ShownText(v));
        // One report per text is enough, hence the break. The loop reads unsigned char so that
        // bytes from 0x80 up are not negative in the comparison.
        for (unsigned char ch : v) {
            if (ch == '\t' || ch == '\n' || ch == 0 || ch == KX_FILL_BYTE) {
                Problem(at, "'" + what + "' holds a tab, line feed, NUL or 0x1F byte");
                break;
            }
        }
    }

    std::optional<int64_t> Integer(const toml::table& t, const char* key) {
        // Absent and wrongly typed both give nullopt, but only the wrong type is reported; a
        // caller that requires the value must report its absence itself, as ReadColumns does for
        // size.
        const toml::node* n = t.get(key);
        if (!n) return std::nullopt;
        if (!n->is_integer()) {
            Problem(At(*n), std::string("'") + key + "' must be an integer");
            return std::nullopt;
        }
        return n->as_integer()->get();
    }

    // The tables of an array of tables (the [[key]] form); a problem for anything else.
    std::vector<const toml::table*> Tables(const toml::table& t, const char* key) {
        // The pointers lead into t's own nodes, so they hold only while the parsed root in
        // ReadToml lives. Entries that are not tables are reported and left out.
        std::vector<const toml::table*> out;
        const toml::node* n = t.get(key);
        if (!n) return out;
        const toml::array* a = n->as_array();
        if (!a) {
            Problem(At(*n), std::string("'") + key + "' must be a list of tables ([[...]])");
            return out;
        }
        for (const toml::node& e : *a) {
            if (const toml::table* et = e.as_table())
                out.push_back(et);
            else
                Problem(At(e), std::string("each entry of '") + key + "' must be a table");
        }
        return out;
    }

    const std::string file;

private:
    Problems* problems;
};

std::optional<key_t> FaceKey(Reader& r, const toml::table& t, const char* key) {
    std::optional<int64_t> v = r.Integer(t, key);
    if (!v) return std::nullopt;
    // The range covers signed and unsigned spellings of a 32-bit key and is tested before the
    // cast: 4294967295 is accepted and becomes -1, while 4294967296 is refused instead of wrapping
    // to 0. Zero is IPC_PRIVATE, which cannot name a segment for others to find.
    if (*v < INT32_MIN || *v > (int64_t)UINT32_MAX || (key_t)*v == 0) {
        r.Problem(r.At(*t.get(key)), std::string("'") + key + "' is not a non-zero 32-bit key");
        return std::nullopt;
    }
    return (key_t)*v;
}

// Fills the columns and, in step with them, the numeric and keyColumn flags: one entry per column,
// at the same index. An entry that is no table is skipped in all of them; one with a bad size is
// still added, so the later columns are checked in the same pass.
void ReadColumns(Reader& r, const toml::table& t, ManifestTable* mt) {
    const toml::node* n = t.get("columns");
    if (!n || !n->as_array() || n->as_array()->empty()) {
        r.Problem(n ? r.At(*n) : mt->at, "'columns' must be a non-empty list of { name = ..., size = ... }");
        return;
    }
    std::set<std::string> seen;
    long recordLen = 0, headerLen = 0;
    for (const toml::node& e : *n->as_array()) {
        const toml::table* ct = e.as_table();
        if (!ct) {
            r.Problem(r.At(e), "each column must be a table { name = ..., size = ... }");
            continue;
        }
        SourcePos at = r.At(e);
        r.OnlyKeys(*ct, {"name", "size", "numeric"}, "a column");
        kxw::Column c;
        c.name = r.Text(*ct, "name", sizeof(ST_ColumnDef::ColumnName) - 1, true, at);
        std::optional<int64_t> size = r.Integer(*ct, "size");
        // Passing here is not enough: one column of exactly half the buffer fails the row check
        // below, which adds 2 bytes to it.
        if (!size || *size <= 0 || *size > KX_RESULT_FIRST_BUFFER / 2) {
            r.Problem(at, "column '" + c.name + "' needs a 'size' from 1 to " +
                              std::to_string(KX_RESULT_FIRST_BUFFER / 2) + " bytes");
        } else {
            c.size = (long)*size;
        }
        const toml::node* num = ct->get("numeric");
        if (num && !num->is_boolean()) r.Problem(r.At(*num), "'numeric' must be true or false");
        // An empty name was already reported by Text, so it is kept out of the duplicate check.
        if (!c.name.empty() && !seen.insert(c.name).second) r.Problem(at, "column '" + c.name + "' is named twice");
        recordLen += c.size;
        headerLen += (long)c.name.size() + 1;
        mt->table.columns.push_back(c);
        mt->numeric.push_back(num && num->value_or(false));
    }
    mt->keyColumn.assign(mt->table.columns.size(), false);
    // The result text has a header line of the column names and one row line per record: each must
    // fit half of the library's first result buffer, as the library counts them (a row line with a
    // tab or line feed per column and a terminator, the header with a tab or line feed per column).
    const long half = KX_RESULT_FIRST_BUFFER / 2;
    // Columns of 10 and 20 bytes give 30 + 2 + 1 = 33; the header for the names ID and NAME gives
    // 3 + 5 = 8, with no terminator counted.
    long lineLen = recordLen + (long)mt->table.columns.size() + 1;
    if (lineLen > half)
        r.Problem(mt->at, "table " + mt->table.tblId + ": a row line of the result takes " + std::to_string(lineLen) +
                              " bytes (" + std::to_string(recordLen) +
                              " of column widths, a tab or line feed per column, a terminator), more than the "
                              "library's limit of " +
                              std::to_string(half) + "; narrow the columns");
    if (headerLen > half)
        r.Problem(mt->at, "table " + mt->table.tblId + ": the header line of the result takes " +
                              std::to_string(headerLen) +
                              " bytes (the column names and a tab or line feed after each), more than the "
                              "library's limit of " +
                              std::to_string(half) + "; shorten the names or use fewer columns");
}

std::vector<std::string> Params(Reader& r, const toml::table& t) {
    std::vector<std::string> out;
    const toml::node* n = t.get("params");
    if (!n) return out;
    const toml::array* a = n->as_array();
    if (!a) {
        r.Problem(r.At(*n), "'params' must be a list of texts");
        return out;
    }
    for (const toml::node& e : *a) {
        const auto* s = e.as_string();
        if (!s) {
            r.Problem(r.At(e), "each parameter name must be a text");
            continue;
        }
        r.CheckText(s->get(), "parameter name", KX_PTN_FIELD_SIZE - 1, true, r.At(e));
        out.push_back(s->get());
    }
    // Fields 0 to 5 come first, and one empty field must be left after the last stored one.
    if (out.size() > (size_t)KX_PTN_FIELD_MAX - 6)
        r.Problem(r.At(*n), "more than " + std::to_string(KX_PTN_FIELD_MAX - 6) + " parameter names");
    return out;
}

// The name set belongs to one table, so two tables may each have a pattern of the same name. The
// condition is checked here only as a text; CheckPatterns gets it later, once the whole manifest
// has been read without problems.
void ReadPattern(Reader& r, const toml::table& t, ManifestTable* mt, std::set<std::string>* names) {
    SourcePos at = r.At(t);
    r.OnlyKeys(t, {"name", "condition", "params", "index", "note"}, "a pattern");
    kxw::Pattern p;
    p.name = r.Text(t, "name", KX_PTN_FIELD_SIZE - 1, true, at);
    p.condition = r.Text(t, "condition", KX_PTN_FIELD_SIZE - 1, true, at);
    p.field0 = r.Text(t, "note", KX_PTN_FIELD_SIZE - 1, false, at);
    p.params = Params(r, t);
    const toml::node* ix = t.get("index");
    if (ix && !ix->is_boolean()) r.Problem(r.At(*ix), "'index' must be true or false");
    p.indexed = ix && ix->value_or(false);
    for (const char* reserved : c_AllRowsNames)
        if (p.name == reserved)
            r.Problem(at, "pattern name " + p.name +
                              " is the library's all-rows name; a stored pattern of "
                              "that name is never selected");
    if (!p.name.empty() && !names->insert(p.name).second)
        r.Problem(at, "pattern " + p.name + " is defined twice for table " + mt->table.tblId);
    // patternAt runs parallel to the patterns and points at the condition's own text, falling back
    // to the pattern's place when there is no condition.
    const toml::node* cond = t.get("condition");
    SourcePos condAt = cond ? r.At(*cond) : at;
    mt->table.patterns.push_back(p);
    mt->patternAt.push_back(condAt);
}

std::string DataPath(const std::string& manifestPath, const std::string& data) {
    std::filesystem::path p(data);
    if (p.is_absolute()) return data;
    // Relative paths start from the manifest's directory, not the working directory: conf/m.toml
    // with a.tsv gives conf/a.tsv. A manifest named without a directory leaves the path as
    // written.
    std::filesystem::path dir = std::filesystem::path(manifestPath).parent_path();
    return dir.empty() ? data : (dir / p).string();
}

// A key that only one kind of source takes.
void RefuseKey(Reader& r, const toml::table& t, const char* key, const char* belongs) {
    if (const toml::node* n = t.get(key)) r.Problem(r.At(*n), std::string("'") + key + "' belongs to " + belongs);
}

// The query of a database source: one statement, any length up to a limit, lines allowed.
std::string QueryText(Reader& r, const toml::table& t, const SourcePos& owner) {
    // The limit is 1 MiB. The query does not go through CheckText because line feeds and tabs,
    // refused there, are ordinary in SQL.
    const size_t maxLen = 1 << 20;
    const toml::node* n = t.get("query");
    const auto* s = n ? n->as_string() : nullptr;
    if (!s || s->get().empty() || s->get().size() > maxLen || s->get().find('\0') != std::string::npos) {
        r.Problem(n ? r.At(*n) : owner, "a database source needs a 'query': a non-empty text without NUL bytes");
        return "";
    }
    return s->get();
}

// The table's source: exactly one of 'data' (a TSV or CSV file), 'sqlite' or 'postgres' (each with
// a 'query').
void ReadSource(Reader& r, const toml::table& t, const std::string& manifestPath, ManifestTable* mt) {
    TableSource& src = mt->source;
    // Each comparison adds 0 or 1, so both none and several sources fail the test. Returning early
    // leaves the source at its defaults; the rest of the table is still checked.
    int given = (t.get("data") != nullptr) + (t.get("sqlite") != nullptr) + (t.get("postgres") != nullptr);
    if (given != 1) {
        r.Problem(mt->at, "give exactly one of 'data', 'sqlite' or 'postgres'");
        return;
    }
    if (t.get("data")) {
        std::string data = r.Text(t, "data", 4096, true, mt->at);
        if (!data.empty()) mt->dataPath = DataPath(manifestPath, data);
        std::string format = r.Text(t, "format", 8, false, mt->at);
        // The size test comes first because the subtraction would wrap for names under four
        // characters. The match is case-sensitive: rows.csv is read as CSV, rows.CSV as TSV unless
        // format says otherwise.
        bool csvName = data.size() >= 4 && data.compare(data.size() - 4, 4, ".csv") == 0;
        if (format.empty()) format = csvName ? "csv" : "tsv";
        // A value other than these two can only come from a format key that is present, so get
        // returns a node in the else branch.
        if (format == "csv" || format == "tsv")
            src.kind = format == "csv" ? SourceKind::Csv : SourceKind::Tsv;
        else
            r.Problem(r.At(*t.get("format")), "'format' must be \"tsv\" or \"csv\"");
        RefuseKey(r, t, "query", "a database source ('sqlite' or 'postgres')");
        RefuseKey(r, t, "columns_from", "a database source ('sqlite' or 'postgres')");
        return;
    }
    RefuseKey(r, t, "format", "a data file ('data')");
    bool sqlite = t.get("sqlite") != nullptr;
    src.kind = sqlite ? SourceKind::Sqlite : SourceKind::Postgres;
    src.database = r.Text(t, sqlite ? "sqlite" : "postgres", 4096, true, mt->at);
    // Only the SQLite text is a path to resolve; the PostgreSQL one is kept as written.
    if (sqlite && !src.database.empty()) src.database = DataPath(manifestPath, src.database);
    src.query = QueryText(r, t, mt->at);
    std::string from = r.Text(t, "columns_from", 16, false, mt->at);
    if (!from.empty() && from != "name" && from != "position")
        r.Problem(r.At(*t.get("columns_from")), "'columns_from' must be \"name\" or \"position\"");
    // Without columns_from the text is empty and byPosition is false, the same as for "name".
    src.byPosition = from == "position";
}

void ReadTable(Reader& r, const toml::table& t, const std::string& manifestPath, std::set<std::string>* ids,
               ManifestGroup* g) {
    ManifestTable mt;
    mt.at = r.At(t);
    r.OnlyKeys(t,
               {"id", "number", "name", "ac_type", "text_name", "xml_file_name", "data", "format", "sqlite", "postgres",
                "query", "columns_from", "columns", "pattern"},
               "a table");
    kxw::Table& tbl = mt.table;
    tbl.tblId = r.Text(t, "id", sizeof(ST_TblDef::TblId) - 1, true, mt.at);
    const toml::node* num = t.get("number");
    // An integer is stored as its decimal text, 12 as "12"; leading zeros survive only when the
    // number is given as a text.
    if (num && num->is_integer()) {
        tbl.tblNo = std::to_string(num->as_integer()->get());
        r.CheckText(tbl.tblNo, "number", sizeof(ST_TblDef::TblNo) - 1, true, r.At(*num));
    } else {
        tbl.tblNo = r.Text(t, "number", sizeof(ST_TblDef::TblNo) - 1, true, mt.at);
    }
    tbl.tblName = r.Text(t, "name", sizeof(ST_TblDef::TblName) - 1, false, mt.at);
    tbl.acType = r.Text(t, "ac_type", sizeof(ST_TblDef::AcType) - 1, false, mt.at);
    tbl.textName = r.Text(t, "text_name", sizeof(ST_TblDef::TextName) - 1, false, mt.at);
    tbl.xmlFileName = r.Text(t, "xml_file_name", sizeof(ST_TblDef::XmlFileName) - 1, false, mt.at);
    ReadSource(r, t, manifestPath, &mt);
    if (!tbl.tblId.empty() && !ids->insert(tbl.tblId).second)
        r.Problem(mt.at, "table id " + tbl.tblId + " is defined twice");
    ReadColumns(r, t, &mt);
    std::set<std::string> names;
    for (const toml::table* pt : r.Tables(t, "pattern")) ReadPattern(r, *pt, &mt, &names);
    g->tables.push_back(std::move(mt));
}

void ReadGroup(Reader& r, const toml::table& t, const std::string& manifestPath, std::set<std::string>* groupNames,
               std::set<std::string>* ids, Manifest* m) {
    ManifestGroup g;
    g.at = r.At(t);
    r.OnlyKeys(t, {"name", "key_a", "key_b", "table"}, "a group");
    g.name = r.Text(t, "name", sizeof(ST_ShmDef::ShmName) - 1, true, g.at);
    if (!g.name.empty() && !groupNames->insert(g.name).second) r.Problem(g.at, "group " + g.name + " is defined twice");
    g.keyA = FaceKey(r, t, "key_a");
    g.keyB = FaceKey(r, t, "key_b");
    if (g.keyA.has_value() != g.keyB.has_value()) r.Problem(g.at, "give both 'key_a' and 'key_b', or neither");
    // The comparison is on the cast keys, so -1 and 4294967295 count as equal.
    if (g.keyA && g.keyB && *g.keyA == *g.keyB) r.Problem(g.at, "'key_a' and 'key_b' must differ");
    for (const toml::table* tt : r.Tables(t, "table")) ReadTable(r, *tt, manifestPath, ids, &g);
    m->groups.push_back(std::move(g));
}

bool ReadToml(const std::string& path, Manifest* m, Problems* problems) {
    std::string text;
    if (!ReadManifestText(path, &text, problems)) return false;
    toml::table root;
    try {
        // Malformed input is found on the stand-in, where the parser meets no byte beyond ASCII.
        std::string standIn = AsciiStandIn(text);
        (void)toml::parse(std::string_view(standIn), path);
        root = toml::parse(text, path);
    } catch (const toml::parse_error& e) {
        SourcePos at{path, e.source().begin.line, e.source().begin.column};
        if (at.line == 0)
            problems->AddPlain(path + ": " + std::string(e.description()));
        else
            problems->Add(at, std::string(e.description()));
        return false;
    }
    Reader r(path, problems);
    SourcePos top{path, 1, 1};
    r.OnlyKeys(root, {"trace_level", "group"}, "the manifest");
    // An absent or out-of-range level leaves m->traceLevel as it was.
    if (std::optional<int64_t> level = r.Integer(root, "trace_level")) {
        if (*level < 0 || *level > 9)
            r.Problem(r.At(*root.get("trace_level")), "'trace_level' must be from 0 (errors only) to 9 (everything)");
        else
            m->traceLevel = (long)*level;
    }
    std::set<std::string> groupNames, ids;
    std::vector<const toml::table*> groups = r.Tables(root, "group");
    if (groups.empty()) problems->Add(top, "the manifest names no [[group]]");
    for (size_t i = 0; i < groups.size(); ++i) {
        // The first group past the limit is reported and reading stops there, so the groups after
        // it are neither read nor checked.
        if (i == (size_t)KX_GROUP_MAX) {
            r.Problem(r.At(*groups[i]), "more than " + std::to_string(KX_GROUP_MAX) +
                                            " groups; the library serves at most " + std::to_string(KX_GROUP_MAX));
            break;
        }
        ReadGroup(r, *groups[i], path, &groupNames, &ids, m);
    }
    if (m->TableCount() > (size_t)KX_DIR_ENTRIES) {
        // Name the first table past the limit.
        size_t n = 0;
        // n runs on across groups, so the equality holds once, at the table directly after the
        // limit, and one problem is reported however many tables follow.
        for (const ManifestGroup& g : m->groups)
            for (const ManifestTable& t : g.tables)
                if (++n == (size_t)KX_DIR_ENTRIES + 1)
                    problems->Add(t.at, "more than " + std::to_string(KX_DIR_ENTRIES) +
                                            " tables; the table directory holds at most " +
                                            std::to_string(KX_DIR_ENTRIES));
    }
    return problems->empty();
}

}  // namespace

// *problems must be empty on entry, since each stage is judged by the emptiness of the whole list.
// On failure *m can be partly filled. EndProgress runs whether or not reading the sources gave
// problems.
bool LoadManifest(const std::string& path, Manifest* m, Problems* problems) {
    m->path = path;
    if (!ReadToml(path, m, problems)) return false;
    for (ManifestGroup& g : m->groups)
        for (ManifestTable& t : g.tables) CheckPatterns(&t, problems);
    if (!problems->empty()) return false;
    ReadTableSources(m, problems);
    EndProgress();
    return problems->empty();
}

}  // namespace kxshm
