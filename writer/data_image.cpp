// Lays out a data segment: definitions, then per table its column list, pattern area, data area and
// index areas, with every offset the definitions and pattern rows point at.
#include "data_image.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <numeric>

#include "KX_SHMCOM.h"

namespace kxw {
namespace {

const long kDefSize = (long)sizeof(ST_TblDef);
const long kColSize = (long)sizeof(ST_ColumnDef);

// Copies text into a fixed field of width bytes (the rest zero); false when it needs the last byte.
bool PutText(char* field, size_t width, const std::string& text, const char* what, std::string* err) {
    if (text.size() >= width) {
        *err = std::string(what) + " longer than " + std::to_string(width - 1) + " bytes: " + text;
        return false;
    }
    memset(field, 0, width);
    memcpy(field, text.data(), text.size());
    return true;
}

std::string Digits12(long value) {
    char buf[32];
    snprintf(buf, sizeof buf, "%012ld", value);
    return buf;
}

// Everything worked out for one pattern before any byte is placed.
struct PatternPlan {
    std::vector<std::string> fields;
    bool indexed = false;
    KeyLayout keys;
    std::vector<size_t> order;  // record numbers in index order
};

struct TablePlan {
    long recordLen = 0;
    std::vector<PatternPlan> patterns;
};

bool CheckTokens(const std::vector<Term>& terms, const std::string& where, std::string* err) {
    if (terms.size() > (size_t)KX_TERM_MAX) {
        *err = where + ": condition of more than " + std::to_string(KX_TERM_MAX) + " terms";
        return false;
    }
    for (const Term& t : terms) {
        if (t.left.size() >= KX_TERM_TEXT_SIZE || t.right.size() >= KX_TERM_TEXT_SIZE ||
            t.hikaku.size() >= KX_TERM_OP_SIZE || t.ketugo.size() >= KX_TERM_OP_SIZE) {
            *err = where + ": condition token too long in term " + t.left;
            return false;
        }
    }
    return true;
}

bool PlanIndex(const Table& tbl, const Pattern& ptn, PatternPlan* plan, const std::string& where, std::string* err) {
    std::vector<Term> terms = ParseCondition(ptn.condition);
    if (!CheckTokens(terms, where, err)) return false;
    if (!ComputeKeyLayout(tbl.columns, terms, &plan->keys, err)) {
        *err = where + ": " + *err;
        return false;
    }
    const KeyLayout& k = plan->keys;
    for (size_t n = 0; n < tbl.rows.size(); ++n) {
        for (size_t p = 0; p < k.column.size(); ++p) {
            if (!KeyTextUsable(KeyText(tbl.rows[n][k.column[p]]))) {
                *err = where + ": key value of record " + std::to_string(n) + " in column " +
                       tbl.columns[k.column[p]].name + " holds a byte below 0x20";
                return false;
            }
        }
    }
    plan->order.resize(tbl.rows.size());
    std::iota(plan->order.begin(), plan->order.end(), 0);
    std::stable_sort(plan->order.begin(), plan->order.end(), [&](size_t a, size_t b) {
        for (size_t p = 0; p < k.column.size(); ++p) {
            int c = CompareKeyText(KeyText(tbl.rows[a][k.column[p]]), KeyText(tbl.rows[b][k.column[p]]));
            if (c != 0) return c < 0;
        }
        return false;
    });
    plan->indexed = true;
    return true;
}

bool PlanPattern(const Table& tbl, const Pattern& ptn, PatternPlan* plan, std::string* err) {
    std::string where = "table " + tbl.tblId + " pattern " + ptn.name;
    if (!ptn.rawFields.empty()) {
        plan->fields = ptn.rawFields;
        return true;
    }
    plan->fields = {ptn.field0, ptn.name, ptn.condition, KX_NO_INDEX_TEXT, "0", "0"};
    plan->fields.insert(plan->fields.end(), ptn.params.begin(), ptn.params.end());
    if (plan->fields.size() > (size_t)KX_PTN_FIELD_MAX) {
        *err = where + ": more than " + std::to_string(KX_PTN_FIELD_MAX) + " pattern fields";
        return false;
    }
    for (const std::string& f : plan->fields) {
        if (f.size() >= KX_PTN_FIELD_SIZE) {
            *err = where + ": pattern field longer than " + std::to_string(KX_PTN_FIELD_SIZE - 1) + " bytes";
            return false;
        }
    }
    if (!ptn.indexed) return true;
    if (!PlanIndex(tbl, ptn, plan, where, err)) return false;
    plan->fields[4] = std::to_string(plan->keys.rowLen);
    plan->fields[5] = std::to_string(tbl.rows.size());
    return true;
}

bool PlanTable(const Table& tbl, TablePlan* plan, std::string* err) {
    for (const Column& c : tbl.columns) {
        if (c.size <= 0) {
            *err = "table " + tbl.tblId + ": column " + c.name + " without a positive width";
            return false;
        }
        if (c.name.size() >= sizeof(ST_ColumnDef::ColumnName)) {
            *err = "table " + tbl.tblId + ": column name longer than 255 bytes";
            return false;
        }
        plan->recordLen += c.size;
    }
    std::vector<unsigned char> scratch;
    for (size_t n = 0; n < tbl.rows.size(); ++n) {
        if (!EncodeRecord(tbl.columns, tbl.rows[n], &scratch, err)) {
            *err = "table " + tbl.tblId + " record " + std::to_string(n) + ": " + *err;
            return false;
        }
    }
    plan->patterns.resize(tbl.patterns.size());
    for (size_t i = 0; i < tbl.patterns.size(); ++i)
        if (!PlanPattern(tbl, tbl.patterns[i], &plan->patterns[i], err)) return false;
    return true;
}

bool WriteDefinition(const Table& tbl, const TableLayout& tl, unsigned char* at, std::string* err) {
    ST_TblDef def;
    memset(&def, 0, sizeof def);
    if (!PutText(def.TblNo, sizeof def.TblNo, tbl.tblNo, "TblNo", err) ||
        !PutText(def.TblId, sizeof def.TblId, tbl.tblId, "TblId", err) ||
        !PutText(def.AcType, sizeof def.AcType, tbl.acType, "AcType", err) ||
        !PutText(def.TextName, sizeof def.TextName, tbl.textName, "TextName", err) ||
        !PutText(def.XmlFileName, sizeof def.XmlFileName, tbl.xmlFileName, "XmlFileName", err) ||
        !PutText(def.TblName, sizeof def.TblName, tbl.tblName, "TblName", err))
        return false;
    def.TblDataPos = tl.dataPos;
    def.TblDataLen = tl.dataLen;
    def.TblColPos = tl.colPos;
    def.TblColNum = (long)tbl.columns.size();
    def.TblPtnPos = tl.ptnPos;
    def.TblPtnNum = (long)tbl.patterns.size();
    memcpy(at, &def, sizeof def);
    return true;
}

// Places the areas of one table from pos on; fills its layout and advances pos.
void PlaceTable(const Table& tbl, TablePlan& plan, long* pos, TableLayout* tl) {
    tl->colPos = *pos;
    *pos += kColSize * (long)tbl.columns.size();
    tl->ptnPos = *pos;
    tl->patterns.resize(plan.patterns.size());
    for (size_t i = 0; i < plan.patterns.size(); ++i) {
        PatternLayout& pl = tl->patterns[i];
        pl.rowPos = *pos;
        long at = *pos + 4;
        for (const std::string& f : plan.patterns[i].fields) {
            pl.fieldPos.push_back(at);
            at += (long)f.size() + 1;
        }
        pl.rowLen = at - *pos;
        *pos = at;
    }
    tl->ptnLen = *pos - tl->ptnPos;
    tl->recordLen = plan.recordLen;
    long ofs = 0;
    for (const Column& c : tbl.columns) {
        tl->fieldOfs.push_back(ofs);
        ofs += c.size;
    }
    tl->dataPos = *pos;
    tl->dataLen = plan.recordLen * (long)tbl.rows.size();
    *pos += tl->dataLen;
    for (size_t i = 0; i < plan.patterns.size(); ++i) {
        PatternPlan& pp = plan.patterns[i];
        if (!pp.indexed) continue;
        PatternLayout& pl = tl->patterns[i];
        pl.indexPos = *pos;
        pl.indexRowLen = pp.keys.rowLen;
        pl.indexRows = (long)tbl.rows.size();
        pl.keys = pp.keys;
        pp.fields[3] = Digits12(pl.indexPos);  // same width as the placeholder it replaces
        *pos += pl.indexRowLen * pl.indexRows;
    }
}

void WriteIndex(const Table& tbl, const PatternPlan& pp, const PatternLayout& pl, long recordLen, unsigned char* img) {
    for (size_t r = 0; r < pp.order.size(); ++r) {
        size_t n = pp.order[r];
        unsigned char* row = img + pl.indexPos + (long)r * pl.indexRowLen;
        memset(row, KX_FILL_BYTE, (size_t)pl.indexRowLen - KX_RECPOS_LEN);
        for (size_t p = 0; p < pp.keys.column.size(); ++p) {
            const std::string& v = tbl.rows[n][pp.keys.column[p]];
            memcpy(row + pp.keys.offset[p], v.data(), v.size());
        }
        std::string recPos = Digits12((long)n * recordLen);
        memcpy(row + pl.indexRowLen - KX_RECPOS_LEN, recPos.data(), KX_RECPOS_LEN);
    }
}

}  // namespace

std::vector<unsigned char> EncodePatternRow(const std::vector<std::string>& fields) {
    std::vector<unsigned char> row(4);
    int32_t n = (int32_t)fields.size();
    memcpy(row.data(), &n, 4);
    for (const std::string& f : fields) {
        row.insert(row.end(), f.begin(), f.end());
        row.push_back(0);
    }
    return row;
}

bool EncodeRecord(const std::vector<Column>& columns, const std::vector<std::string>& values,
                  std::vector<unsigned char>* out, std::string* err) {
    if (values.size() != columns.size()) {
        *err = std::to_string(values.size()) + " values for " + std::to_string(columns.size()) + " columns";
        return false;
    }
    out->clear();
    for (size_t c = 0; c < columns.size(); ++c) {
        if ((long)values[c].size() > columns[c].size) {
            *err = "value longer than column " + columns[c].name + " (" + std::to_string(columns[c].size) +
                   " bytes): " + values[c];
            return false;
        }
        out->insert(out->end(), values[c].begin(), values[c].end());
        out->insert(out->end(), (size_t)columns[c].size - values[c].size(), (unsigned char)KX_FILL_BYTE);
    }
    return true;
}

bool BuildDataImage(const std::vector<Table>& tables, std::vector<unsigned char>* out, std::string* err,
                    ImageLayout* layout) {
    std::vector<TablePlan> plans(tables.size());
    for (size_t t = 0; t < tables.size(); ++t)
        if (!PlanTable(tables[t], &plans[t], err)) return false;

    ImageLayout lay;
    lay.tables.resize(tables.size());
    long pos = 8 + kDefSize * (long)tables.size();
    for (size_t t = 0; t < tables.size(); ++t) {
        lay.tables[t].defPos = 8 + kDefSize * (long)t;
        PlaceTable(tables[t], plans[t], &pos, &lay.tables[t]);
    }
    lay.size = pos;

    out->assign((size_t)pos, 0);
    unsigned char* img = out->data();
    long defNum = (long)tables.size();
    memcpy(img, &defNum, sizeof defNum);
    std::vector<unsigned char> bytes;
    for (size_t t = 0; t < tables.size(); ++t) {
        const Table& tbl = tables[t];
        const TableLayout& tl = lay.tables[t];
        if (!WriteDefinition(tbl, tl, img + tl.defPos, err)) return false;
        for (size_t c = 0; c < tbl.columns.size(); ++c) {
            ST_ColumnDef col;
            memset(&col, 0, sizeof col);
            memcpy(col.ColumnName, tbl.columns[c].name.data(), tbl.columns[c].name.size());
            col.ColumnSize = tbl.columns[c].size;
            memcpy(img + tl.colPos + kColSize * (long)c, &col, sizeof col);
        }
        for (size_t i = 0; i < plans[t].patterns.size(); ++i) {
            bytes = EncodePatternRow(plans[t].patterns[i].fields);
            memcpy(img + tl.patterns[i].rowPos, bytes.data(), bytes.size());
        }
        for (size_t n = 0; n < tbl.rows.size(); ++n) {
            EncodeRecord(tbl.columns, tbl.rows[n], &bytes, err);  // checked while planning
            if (!bytes.empty()) memcpy(img + tl.dataPos + (long)n * tl.recordLen, bytes.data(), bytes.size());
        }
        for (size_t i = 0; i < plans[t].patterns.size(); ++i)
            if (plans[t].patterns[i].indexed) WriteIndex(tbl, plans[t].patterns[i], tl.patterns[i], tl.recordLen, img);
    }
    if (layout) *layout = lay;
    return true;
}

}  // namespace kxw
