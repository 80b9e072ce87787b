// Lays out a data segment: definitions, then per table its column list, pattern area, data area and
// index areas, with every offset the definitions and pattern rows point at.
#include "data_image.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>

#include "KX_SHMCOM.h"
#include "fault_in.h"
#include "huge_pages.h"

namespace kxw {
namespace {

const long c_DefSize = (long)sizeof(ST_TblDef);
const long c_ColSize = (long)sizeof(ST_ColumnDef);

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

// Twelve decimal digits with leading zeros, as index starts and record positions are stored.
void PutDigits12(unsigned char* at, long value) {
    for (int i = KX_RECPOS_LEN - 1; i >= 0; --i) {
        at[i] = (unsigned char)('0' + value % 10);
        value /= 10;
    }
}

std::string Digits12(long value) {
    std::string s(KX_RECPOS_LEN, '0');
    PutDigits12((unsigned char*)&s[0], value);
    return s;
}

// The records of one table in their stored form, whichever form the table gave them in.
struct RecordSet {
    std::vector<unsigned char> encoded;  // rows encoded here when the table gave rows
    const unsigned char* data = nullptr;
    size_t count = 0;
    long recordLen = 0;
    std::vector<long> fieldOfs;  // offset of each column inside a record
    const unsigned char* Record(size_t n) const { return data + n * (size_t)recordLen; }
};

// Everything worked out for one pattern before any byte is placed.
struct PatternPlan {
    std::vector<std::string> fields;
    bool indexed = false;
    KeyLayout keys;
    std::vector<size_t> order;  // record numbers in index order
};

struct TablePlan {
    RecordSet records;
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

// One stored key field as CompareKeyText sees it: fill bytes and then blanks dropped from its end.
struct KeyField {
    const unsigned char* p;
    size_t n;
};

KeyField StoredKey(const unsigned char* field, long width, size_t* keyTextLen) {
    size_t n = (size_t)width;
    while (n > 0 && field[n - 1] == KX_FILL_BYTE) --n;
    *keyTextLen = n;
    while (n > 0 && field[n - 1] == ' ') --n;
    return {field, n};
}

int CompareKeys(KeyField a, KeyField b) {
    size_t n = a.n < b.n ? a.n : b.n;
    int c = n ? memcmp(a.p, b.p, n) : 0;
    if (c != 0) return c;
    return a.n < b.n ? -1 : (a.n > b.n ? 1 : 0);
}

// The first 16 bytes of a key, zero-padded, as two numbers that order like the key: key bytes are
// 0x20 or above, so a shorter key padded with zeros sorts before every key it is a prefix of, and
// keys of at most 16 bytes with equal prefixes are equal.
struct KeyPrefix {
    uint64_t hi = 0, lo = 0;
    KeyPrefix() = default;
    explicit KeyPrefix(KeyField k) {
        for (size_t i = 0; i < 8; ++i) hi = hi << 8 | (i < k.n ? k.p[i] : 0);
        for (size_t i = 8; i < 16; ++i) lo = lo << 8 | (i < k.n ? k.p[i] : 0);
    }
    bool operator<(const KeyPrefix& o) const { return hi != o.hi ? hi < o.hi : lo < o.lo; }
    bool operator!=(const KeyPrefix& o) const { return hi != o.hi || lo != o.lo; }
};

struct SortEntry {
    KeyPrefix prefix;  // of key 0
    size_t record;
};

// Digit i of a prefix, sixteen bits each, 0 the most significant (the key's first two bytes).
const int c_Digits = 8;
const size_t c_DigitValues = (size_t)1 << 16;
inline unsigned PrefixDigit(const KeyPrefix& k, int i) {
    return i < 4 ? (unsigned)(k.hi >> (16 * (3 - i))) & 0xFFFF : (unsigned)(k.lo >> (16 * (7 - i))) & 0xFFFF;
}

// Sorts by prefix, least significant digit first, one stable counting pass per two bytes; a digit
// that is the same in every entry (the common leading letters of keys, the padding of short keys)
// needs no pass. Stable, so entries of equal prefixes keep their order.
void RadixSortByPrefix(std::vector<SortEntry>* entries) {
    std::vector<SortEntry>& v = *entries;
    if (v.size() < 2) return;
    std::vector<size_t> count((size_t)c_Digits * c_DigitValues, 0);
    for (const SortEntry& e : v)
        for (int i = 0; i < c_Digits; ++i) ++count[(size_t)i * c_DigitValues + PrefixDigit(e.prefix, i)];
    std::vector<SortEntry> other;
    other.reserve(v.size());
    AdviseHugePages(other.data(), other.capacity() * sizeof(SortEntry));
    FaultInForWriting(other.data(), other.capacity() * sizeof(SortEntry));
    other.resize(v.size());
    for (int i = c_Digits - 1; i >= 0; --i) {
        size_t* c = &count[(size_t)i * c_DigitValues];
        if (c[PrefixDigit(v[0].prefix, i)] == v.size()) continue;
        size_t at = 0;
        for (size_t d = 0; d < c_DigitValues; ++d) {
            size_t n = c[d];
            c[d] = at;
            at += n;
        }
        for (const SortEntry& e : v) other[c[PrefixDigit(e.prefix, i)]++] = e;
        v.swap(other);
    }
}

bool PlanIndex(const RecordSet& rs, const Table& tbl, const Pattern& ptn, PatternPlan* plan, const std::string& where,
               std::string* err) {
    std::vector<Term> terms = ParseCondition(ptn.condition);
    if (!CheckTokens(terms, where, err)) return false;
    if (!ComputeKeyLayout(tbl.columns, terms, &plan->keys, err)) {
        *err = where + ": " + *err;
        return false;
    }
    const KeyLayout& k = plan->keys;
    auto key = [&](size_t n, size_t p) {
        size_t textLen;
        return StoredKey(rs.Record(n) + rs.fieldOfs[k.column[p]], k.width[p], &textLen);
    };
    std::vector<SortEntry> entries;
    entries.reserve(rs.count);
    AdviseHugePages(entries.data(), entries.capacity() * sizeof(SortEntry));
    FaultInForWriting(entries.data(), entries.capacity() * sizeof(SortEntry));
    for (size_t n = 0; n < rs.count; ++n) {
        for (size_t p = 0; p < k.column.size(); ++p) {
            size_t textLen;
            const unsigned char* field = rs.Record(n) + rs.fieldOfs[k.column[p]];
            StoredKey(field, k.width[p], &textLen);
            for (size_t i = 0; i < textLen; ++i) {
                if (field[i] < 0x20) {
                    *err = where + ": key value of record " + std::to_string(n) + " in column " +
                           tbl.columns[k.column[p]].name + " holds a byte below 0x20";
                    return false;
                }
            }
        }
        entries.push_back({KeyPrefix(key(n, 0)), n});
    }
    RadixSortByPrefix(&entries);
    // Equal prefixes stand together, in stored order; where the whole keys can differ (a key of
    // more than 16 bytes, or more keys than one) such runs are ordered by the whole keys.
    bool prefixDecides = k.column.size() == 1 && k.width[0] <= 16;
    for (size_t a = 0; !prefixDecides && a < entries.size();) {
        size_t b = a + 1;
        while (b < entries.size() && !(entries[b].prefix != entries[a].prefix)) ++b;
        if (b - a > 1)
            std::stable_sort(entries.begin() + (long)a, entries.begin() + (long)b,
                             [&](const SortEntry& x, const SortEntry& y) {
                                 for (size_t p = 0; p < k.column.size(); ++p) {
                                     int c = CompareKeys(key(x.record, p), key(y.record, p));
                                     if (c != 0) return c < 0;
                                 }
                                 return false;
                             });
        a = b;
    }
    plan->order.reserve(rs.count);
    FaultInForWriting(plan->order.data(), plan->order.capacity() * sizeof(size_t));
    plan->order.resize(rs.count);
    for (size_t r = 0; r < rs.count; ++r) plan->order[r] = entries[r].record;
    plan->indexed = true;
    return true;
}

bool PlanPattern(const RecordSet& rs, const Table& tbl, const Pattern& ptn, PatternPlan* plan, std::string* err) {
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
    if (!PlanIndex(rs, tbl, ptn, plan, where, err)) return false;
    plan->fields[4] = std::to_string(plan->keys.rowLen);
    plan->fields[5] = std::to_string(rs.count);
    return true;
}

// The table's records in their stored form: the encoded records it gave, or its rows encoded.
bool PlanRecords(const Table& tbl, RecordSet* rs, std::string* err) {
    rs->recordLen = RecordLength(tbl.columns);
    long ofs = 0;
    for (const Column& c : tbl.columns) {
        rs->fieldOfs.push_back(ofs);
        ofs += c.size;
    }
    if (tbl.records) {
        if (rs->recordLen <= 0 ? !tbl.records->empty() : tbl.records->size() % (size_t)rs->recordLen != 0) {
            *err = "table " + tbl.tblId + ": " + std::to_string(tbl.records->size()) +
                   " bytes of records are not a whole number of " + std::to_string(rs->recordLen) + "-byte records";
            return false;
        }
        rs->data = tbl.records->data();
        rs->count = rs->recordLen > 0 ? tbl.records->size() / (size_t)rs->recordLen : 0;
        return true;
    }
    rs->encoded.reserve(tbl.rows.size() * (size_t)rs->recordLen);
    std::vector<unsigned char> bytes;
    for (size_t n = 0; n < tbl.rows.size(); ++n) {
        if (!EncodeRecord(tbl.columns, tbl.rows[n], &bytes, err)) {
            *err = "table " + tbl.tblId + " record " + std::to_string(n) + ": " + *err;
            return false;
        }
        rs->encoded.insert(rs->encoded.end(), bytes.begin(), bytes.end());
    }
    rs->data = rs->encoded.data();
    rs->count = tbl.rows.size();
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
    }
    if (!PlanRecords(tbl, &plan->records, err)) return false;
    plan->patterns.resize(tbl.patterns.size());
    for (size_t i = 0; i < tbl.patterns.size(); ++i)
        if (!PlanPattern(plan->records, tbl, tbl.patterns[i], &plan->patterns[i], err)) return false;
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
    *pos += c_ColSize * (long)tbl.columns.size();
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
    tl->recordLen = plan.records.recordLen;
    tl->fieldOfs = plan.records.fieldOfs;
    tl->dataPos = *pos;
    tl->dataLen = plan.records.recordLen * (long)plan.records.count;
    *pos += tl->dataLen;
    for (size_t i = 0; i < plan.patterns.size(); ++i) {
        PatternPlan& pp = plan.patterns[i];
        if (!pp.indexed) continue;
        PatternLayout& pl = tl->patterns[i];
        pl.indexPos = *pos;
        pl.indexRowLen = pp.keys.rowLen;
        pl.indexRows = (long)plan.records.count;
        pl.keys = pp.keys;
        pp.fields[3] = Digits12(pl.indexPos);  // same width as the placeholder it replaces
        *pos += pl.indexRowLen * pl.indexRows;
    }
}

void WriteIndex(const RecordSet& rs, const PatternPlan& pp, const PatternLayout& pl, unsigned char* img) {
    const size_t keyLen = (size_t)pl.indexRowLen - KX_RECPOS_LEN;
    const size_t ahead = 16;  // records are visited in key order, far apart: ask for them early
    for (size_t r = 0; r < pp.order.size(); ++r) {
        if (r + ahead < pp.order.size()) __builtin_prefetch(rs.Record(pp.order[r + ahead]));
        size_t n = pp.order[r];
        unsigned char* row = img + pl.indexPos + (long)r * pl.indexRowLen;
        memset(row, KX_FILL_BYTE, keyLen);
        // A key field is as wide as its column, so the stored value comes with its fill bytes.
        for (size_t p = 0; p < pp.keys.column.size(); ++p)
            memcpy(row + pp.keys.offset[p], rs.Record(n) + rs.fieldOfs[pp.keys.column[p]], (size_t)pp.keys.width[p]);
        PutDigits12(row + keyLen, (long)n * rs.recordLen);
    }
}

// The data area, in pieces: each piece of the destination faulted in ahead of its copy, and with
// RELEASE_RECORDS the source pages given back once copied, so that the records and their copy
// never both take their full size.
void CopyRecords(const unsigned char* from, size_t n, unsigned char* to, RecordsAfterWrite records) {
    const size_t piece = (size_t)8 << 20;
    for (size_t at = 0; at < n; at += piece) {
        size_t len = n - at < piece ? n - at : piece;
        FaultInForWriting(to + at, len);
        memcpy(to + at, from + at, len);
        if (records == RELEASE_RECORDS) ReleasePages(from + at, len);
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

long RecordLength(const std::vector<Column>& columns) {
    long n = 0;
    for (const Column& c : columns) n += c.size;
    return n;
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

struct DataImagePlan::Parts {
    const std::vector<Table>* tables = nullptr;
    std::vector<TablePlan> plans;
    ImageLayout layout;
};

size_t DataImagePlan::size() const { return parts ? (size_t)parts->layout.size : 0; }
const ImageLayout& DataImagePlan::layout() const {
    static const ImageLayout none;
    return parts ? parts->layout : none;
}

bool PlanDataImage(const std::vector<Table>& tables, DataImagePlan* plan, std::string* err) {
    auto parts = std::make_shared<DataImagePlan::Parts>();
    parts->tables = &tables;
    parts->plans.resize(tables.size());
    for (size_t t = 0; t < tables.size(); ++t) {
        if (!PlanTable(tables[t], &parts->plans[t], err)) return false;
        ST_TblDef scratch;  // the texts are checked now, so that writing cannot fail half-way
        if (!WriteDefinition(tables[t], TableLayout(), (unsigned char*)&scratch, err)) return false;
    }
    ImageLayout& lay = parts->layout;
    lay.tables.resize(tables.size());
    long pos = 8 + c_DefSize * (long)tables.size();
    for (size_t t = 0; t < tables.size(); ++t) {
        lay.tables[t].defPos = 8 + c_DefSize * (long)t;
        PlaceTable(tables[t], parts->plans[t], &pos, &lay.tables[t]);
    }
    lay.size = pos;
    plan->parts = std::move(parts);
    return true;
}

void WriteDataImage(const DataImagePlan& plan, unsigned char* img, RecordsAfterWrite records) {
    const std::vector<Table>& tables = *plan.parts->tables;
    const ImageLayout& lay = plan.parts->layout;
    long defNum = (long)tables.size();
    memcpy(img, &defNum, sizeof defNum);
    std::vector<unsigned char> bytes;
    std::string unused;
    for (size_t t = 0; t < tables.size(); ++t) {
        const Table& tbl = tables[t];
        const TableLayout& tl = lay.tables[t];
        const TablePlan& tp = plan.parts->plans[t];
        WriteDefinition(tbl, tl, img + tl.defPos, &unused);  // checked while planning
        for (size_t c = 0; c < tbl.columns.size(); ++c) {
            ST_ColumnDef col;
            memset(&col, 0, sizeof col);
            memcpy(col.ColumnName, tbl.columns[c].name.data(), tbl.columns[c].name.size());
            col.ColumnSize = tbl.columns[c].size;
            memcpy(img + tl.colPos + c_ColSize * (long)c, &col, sizeof col);
        }
        for (size_t i = 0; i < tp.patterns.size(); ++i) {
            bytes = EncodePatternRow(tp.patterns[i].fields);
            memcpy(img + tl.patterns[i].rowPos, bytes.data(), bytes.size());
        }
        // The index rows first, while the records are all there; the records last, so that they
        // can go as they are copied.
        for (size_t i = 0; i < tp.patterns.size(); ++i) {
            if (!tp.patterns[i].indexed) continue;
            const PatternLayout& pl = tl.patterns[i];
            FaultInForWriting(img + pl.indexPos, (size_t)(pl.indexRowLen * pl.indexRows));
            WriteIndex(tp.records, tp.patterns[i], pl, img);
        }
        CopyRecords(tp.records.data, (size_t)tl.dataLen, img + tl.dataPos, records);
    }
}

bool BuildDataImage(const std::vector<Table>& tables, std::vector<unsigned char>* out, std::string* err,
                    ImageLayout* layout) {
    DataImagePlan plan;
    if (!PlanDataImage(tables, &plan, err)) return false;
    out->clear();
    out->reserve(plan.size());
    AdviseHugePages(out->data(), out->capacity());
    out->assign(plan.size(), 0);
    WriteDataImage(plan, out->data());
    if (layout) *layout = plan.layout();
    return true;
}

}  // namespace kxw
