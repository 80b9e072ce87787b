// Maps query results onto a table and checks every value.
#include "query_rows.h"

#include <stdio.h>

#include <map>

#include "value_rules.h"

namespace kxshm {

QueryRows::QueryRows(ManifestTable* t, std::string origin, Problems* problems)
    : t(t), origin(std::move(origin)), problems(problems) {}

namespace {

// Database values reach the terminal in messages: control bytes are shown as \xNN.
std::string Shown(const std::string& text) {
    std::string out;
    for (unsigned char ch : text) {
        if (ch >= 0x20 && ch != 0x7f) {
            out += (char)ch;
            continue;
        }
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02x", ch);
        out += hex;
    }
    return out;
}

}  // namespace

std::string QueryRows::Where() const { return origin + ": table " + t->table.tblId; }

void QueryRows::QueryFault(const std::string& what) { problems->AddPlain(Where() + ": " + Shown(what)); }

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
    if (!byName.empty()) {
        QueryFault("the query gives column " + byName.begin()->first + ", which the table does not have");
        return false;
    }
    return true;
}

std::string QueryRows::RowKey(const std::vector<Cell>& cells) const {
    std::string key;
    const std::vector<kxw::Column>& cols = t->table.columns;
    for (size_t c = 0; c < cols.size(); ++c) {
        if (!t->keyColumn[c]) continue;
        const Cell& v = cells[resultOf[c]];
        key += (key.empty() ? "" : ", ") + cols[c].name + "=" + (v.null ? "NULL" : v.text);
    }
    if (key.empty()) {
        const Cell& v = cells[resultOf[0]];
        key = cols[0].name + "=" + (v.null ? "NULL" : v.text);
    }
    return key;
}

bool QueryRows::Row(const std::vector<Cell>& cells) {
    ++rowNo;
    const std::vector<kxw::Column>& cols = t->table.columns;
    std::vector<std::string> row;
    row.reserve(cols.size());
    for (size_t c = 0; c < cols.size(); ++c) {
        const Cell& v = cells[resultOf[c]];
        std::string fault;
        if (v.null)
            fault = "column " + cols[c].name + " is NULL";
        else if (!v.refusal.empty())
            fault = "column " + cols[c].name + ": " + v.refusal;
        else if (std::optional<ValueFault> f = CheckValue(*t, c, v.text))
            fault = f->what;
        if (!fault.empty()) {
            problems->AddPlain(Where() + ": row " + std::to_string(rowNo) + " (" + Shown(RowKey(cells)) +
                               "): " + Shown(fault));
            return false;
        }
        row.push_back(v.text);
    }
    t->table.rows.push_back(std::move(row));
    return true;
}

}  // namespace kxshm
