// Maps query results onto a table and checks every value.
#include "query_rows.h"

#include <map>

#include "shown_text.h"

namespace kxshm {

// The sink is given the member origin because the parameter of that name is already moved from;
// the member is ready, being declared before sink. The sink only stores the pointer to this
// unfinished object and follows it when a problem is reported.
QueryRows::QueryRows(ManifestTable* t, std::string origin, Problems* problems)
    : t(t), origin(std::move(origin)), problems(problems), sink(this, t, problems, this->origin) {}

QueryRows::~QueryRows() { sink.Finish(); }

std::string QueryRows::Where() const { return ShownText(origin) + ": table " + t->table.tblId; }

void QueryRows::QueryFault(const std::string& what) { problems->AddPlain(Where() + ": " + ShownText(what)); }

// Fills resultOf, which Row and RowKey index, so rows may follow only after this returned true. By
// name, table columns ID, NAME and a result NAME, ID give byName NAME=0, ID=1 and resultOf 1, 0.
// By position the names are not looked at, so duplicates pass there.
bool QueryRows::Columns(const std::vector<std::string>& names) {
    const std::vector<kxw::Column>& cols = t->table.columns;
    resultOf.clear();
    if (t->source.byPosition) {
        if (names.size() != cols.size()) {
            QueryFault("the query gives " + std::to_string(names.size()) + " columns, the table has " +
                       std::to_string(cols.size()));
            return false;
        }
        for (size_t c = 0; c < cols.size(); ++c) resultOf.push_back(c);
        return true;
    }
    std::map<std::string, size_t> byName;
    for (size_t i = 0; i < names.size(); ++i) {
        if (!byName.emplace(names[i], i).second) {
            QueryFault("the query names column " + names[i] + " twice");
            return false;
        }
    }
    for (const kxw::Column& c : cols) {
        auto it = byName.find(c.name);
        if (it == byName.end()) {
            QueryFault("the query gives no column " + c.name +
                       " (name it with AS, or set columns_from = \"position\")");
            return false;
        }
        resultOf.push_back(it->second);
        byName.erase(it);
    }
    // Matched names were erased above, so what remains is surplus; the message names the first in
    // sorted order, not in query order.
    if (!byName.empty()) {
        QueryFault("the query gives column " + byName.begin()->first + ", which the table does not have");
        return false;
    }
    return true;
}

std::string QueryRows::RowKey() const {
    std::string key;
    const std::vector<kxw::Column>& cols = t->table.columns;
    for (size_t c = 0; c < cols.size(); ++c) {
        if (!t->keyColumn[c]) continue;
        const Cell& v = (*current)[resultOf[c]];
        key += (key.empty() ? "" : ", ") + cols[c].name + "=" + (v.null ? "NULL" : v.text);
    }
    if (key.empty()) {
        const Cell& v = (*current)[resultOf[0]];
        key = cols[0].name + "=" + (v.null ? "NULL" : v.text);
    }
    return key;
}

// Reached from Row directly and, being virtual, from the checks in RowSink::Record. RowKey reads
// the cells through current, so this may run only while Row does.
void QueryRows::Sink::Problem(unsigned row, unsigned, const std::string& what) {
    rows->problems->AddPlain(rows->Where() + ": row " + std::to_string(row) + " (" + ShownText(rows->RowKey()) +
                             "): " + what);
}

bool QueryRows::Row(const std::vector<Cell>& cells) {
    ++rowNo;
    current = &cells;
    const std::vector<kxw::Column>& cols = t->table.columns;
    fields.clear();
    for (size_t c = 0; c < cols.size(); ++c) {
        const Cell& v = cells[resultOf[c]];
        // The sink sees bytes only and could not tell NULL from an empty value. The first such
        // cell ends the row, but true lets the source go on to report later rows.
        if (v.null || !v.refusal.empty()) {
            sink.Problem(rowNo, (unsigned)c + 1,
                         v.null ? "column " + cols[c].name + " is NULL; give it a value (COALESCE in the query)"
                                : "column " + cols[c].name + ": " + ShownText(v.refusal));
            return true;
        }
        // Points into the cell's text without copying; Record copies the bytes before Row returns.
        fields.push_back({v.text.data(), v.text.size(), (unsigned)c + 1});
    }
    return sink.Record(rowNo, fields, (unsigned)cols.size() + 1);
}

}  // namespace kxshm
