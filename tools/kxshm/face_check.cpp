// Walks a data segment through the library's layout checks (layout_check.h) and compares index
// rows with the library's text comparison (row_predicate.h), so the checker and the reader cannot
// disagree about what is sound.
#include "face_check.h"

#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>

#include "condition_terms.h"
#include "query/layout_check.h"
#include "query/number_text.h"
#include "query/row_predicate.h"

namespace kxshm {

std::string TableInfo::Id() const { return std::string(def.TblId, strnlen(def.TblId, sizeof def.TblId)); }
std::string TableInfo::No() const { return std::string(def.TblNo, strnlen(def.TblNo, sizeof def.TblNo)); }

namespace {

const size_t c_MaxIndexFaults = 5;  // per index, so one broken index does not hide the rest

struct Faults {
    std::vector<std::string>* list;
    void Add(const std::string& where, const std::string& what) { list->push_back(where + ": " + what); }
};

std::string TableWhere(const TableInfo& t) { return "table " + t.Id(); }

void ReadPatterns(const kxq::SegmentView& v, TableInfo* t, Faults f) {
    std::vector<char> buf((size_t)KX_PTN_FIELD_SLOTS * KX_PTN_FIELD_SIZE);
    char(*AcPt)[KX_PTN_FIELD_SIZE] = (char(*)[KX_PTN_FIELD_SIZE])buf.data();
    long lPos = t->def.TblPtnPos;
    for (long r = 0; r < t->def.TblPtnNum; ++r) {
        int n = 0;
        if (const char* fault = kxq::ReadPatternRow(v, lPos, AcPt, &n, &lPos)) {
            f.Add(TableWhere(*t) + ": pattern row " + std::to_string(r), fault);
            return;
        }
        PatternInfo p;
        p.name = AcPt[1];
        p.condition = AcPt[2];
        p.indexed = strcmp(AcPt[3], KX_NO_INDEX_TEXT) != 0;
        if (p.indexed) {
            p.stPos = atol(AcPt[3]);
            p.recLn = atol(AcPt[4]);
            p.rowNm = atol(AcPt[5]);
        }
        for (int k = 6; k < KX_PTN_FIELD_SLOTS && AcPt[k][0]; ++k) p.params.push_back(AcPt[k]);
        t->patterns.push_back(p);
    }
}

void ReadTable(const kxq::SegmentView& v, TableInfo* t, Faults f) {
    long headerLen = 0;
    if (const char* fault = kxq::CheckColumns(v, t->def, &t->recLen, &headerLen)) {
        f.Add(TableWhere(*t), fault);
    } else {
        t->columnsOk = true;
        for (long c = 0; c < t->def.TblColNum; ++c) {
            const char* name = (const char*)kxq::ColumnName(v, t->def, c);
            t->columnNames.push_back(std::string(name, strnlen(name, sizeof(ST_ColumnDef::ColumnName))));
            t->columnSizes.push_back(kxq::ColumnSize(v, t->def, c));
        }
        if (const char* fault = kxq::CheckDataArea(v, t->def, t->recLen)) {
            f.Add(TableWhere(*t), fault);
        } else {
            t->dataOk = true;
            t->records = t->def.TblDataLen / t->recLen;
        }
    }
    ReadPatterns(v, t, f);
}

}  // namespace

void ReadFace(const kxq::SegmentView& v, FaceInfo* out, std::vector<std::string>* faults) {
    Faults f{faults};
    if (!v.Read(0, &out->defNum)) {
        faults->push_back("テーブル定義数が共有メモリ外");
        return;
    }
    std::map<std::string, long> first;
    for (long i = 0; i < out->defNum; ++i) {
        const unsigned char* p = nullptr;
        if (const char* fault = kxq::DefinitionAt(v, i, &p)) {
            f.Add("definition " + std::to_string(i), fault);
            return;
        }
        TableInfo t;
        t.defIndex = i;
        memcpy(&t.def, p, sizeof t.def);
        if (t.No().empty()) f.Add(TableWhere(t), "empty table number; queries treat the definition as absent");
        if (!first.emplace(t.Id(), i).second)
            f.Add(TableWhere(t), "defined again by definition " + std::to_string(i) +
                                     "; queries read only definition " + std::to_string(first[t.Id()]));
        ReadTable(v, &t, f);
        out->tables.push_back(std::move(t));
    }
}

namespace {

// One key of an index: the term it comes from, where it lies in an index row and in a record.
struct Key {
    int term;
    std::string column;
    long rowOfs;  // in the index row (the library's running sum over column entries)
    long width;   // the size of the column the term names
    long recOfs;  // of that column in a record
};

// Puts the stored text of a field (trailing fill bytes dropped, ending early at a zero byte, at
// most 255 bytes) into q.Right[j], as a bound value.
void SetBound(kxq::QueryCall& q, int j, const unsigned char* field, long width) {
    long l = kxq::StoredLength(field, width);
    const void* zero = memchr(field, 0, (size_t)l);
    if (zero) l = (long)((const unsigned char*)zero - field);
    if (l > KX_TERM_TEXT_SIZE - 1) l = KX_TERM_TEXT_SIZE - 1;
    memcpy(q.Right[j], field, (size_t)l);
    q.Right[j][l] = 0;
}

class PatternChecker {
public:
    PatternChecker(const kxq::SegmentView& v, const TableInfo& t, const PatternInfo& p, Faults f)
        : v(v), t(t), p(p), f(f), where(TableWhere(t) + ": pattern " + p.name), q(new kxq::QueryCall()) {}

    void Run() {
        std::vector<kxw::Term> terms;
        if (!Terms(&terms)) return;
        if (!p.indexed) return;
        std::vector<Key> keys;
        long keyEnd = 0;
        if (!Keys(terms, &keys, &keyEnd)) return;
        if (const char* fault = kxq::CheckIndexArea(v, p.stPos, p.recLn, p.rowNm, keyEnd)) {
            f.Add(where, fault);
            return;
        }
        if (t.dataOk) Rows(keys);
    }

private:
    int ColumnOf(const std::string& name) const {
        for (size_t c = 0; c < t.columnNames.size(); ++c)
            if (t.columnNames[c] == name) return (int)c;
        return -1;
    }

    // The terms as the library cuts them, within its limits and on existing columns.
    bool Terms(std::vector<kxw::Term>* terms) {
        *terms = kxw::ParseCondition(p.condition);
        size_t tokens = 1;
        for (char ch : p.condition) tokens += ch == ' ';
        if (terms->size() > (size_t)KX_TERM_MAX || tokens > 4 * (size_t)KX_TERM_MAX) {
            f.Add(where, "condition of more than " + std::to_string(KX_TERM_MAX) + " terms");
            return false;
        }
        bool ok = true;
        for (const kxw::Term& term : *terms) {
            if (term.left.size() >= KX_TERM_TEXT_SIZE || term.right.size() >= KX_TERM_TEXT_SIZE ||
                term.hikaku.size() >= KX_TERM_OP_SIZE || term.ketugo.size() >= KX_TERM_OP_SIZE) {
                f.Add(where, "a token of term " + term.left + " is longer than its field");
                ok = false;
            }
            if (ColumnOf(term.left) < 0) {
                f.Add(where, "condition names column " + term.left + ", which the table does not have");
                ok = false;
            }
            long double ld;
            if (term.numeric && term.right != "?" && to_long_double(term.right.c_str(), &ld) != 0) {
                f.Add(where, "value " + term.right + " of numeric term " + term.left + " is not a number");
                ok = false;
            }
        }
        return ok;
    }

    // The key terms ("=") in term order; key term j lies after the widths of column entries at
    // the earlier key terms' positions, which is how the library's index search finds it.
    bool Keys(const std::vector<kxw::Term>& terms, std::vector<Key>* keys, long* keyEnd) {
        long ofs = 0;
        for (size_t j = 0; j < terms.size(); ++j) {
            if (terms[j].hikaku != "=") continue;
            if ((long)j >= t.def.TblColNum) {
                f.Add(where, "key term " + std::to_string(j) + " has no column entry " + std::to_string(j));
                return false;
            }
            int c = ColumnOf(terms[j].left);
            long recOfs = 0;
            for (int k = 0; k < c; ++k) recOfs += t.columnSizes[k];
            keys->push_back({(int)j, terms[j].left, ofs, t.columnSizes[c], recOfs});
            if (ofs + t.columnSizes[c] > *keyEnd) *keyEnd = ofs + t.columnSizes[c];
            ofs += t.columnSizes[j];
        }
        if (keys->empty()) {
            f.Add(where, "index without a key term (operator =)");
            return false;
        }
        for (const Key& k : *keys) q->Leftlen[k.term] = (int)k.width;
        return true;
    }

    bool More() {
        if (++nFaults <= c_MaxIndexFaults) return true;
        if (nFaults == c_MaxIndexFaults + 1) f.Add(where, "further index faults not listed");
        return false;
    }

    const unsigned char* Row(long r) const { return v.pBase + p.stPos + r * p.recLn; }

    void Rows(const std::vector<Key>& keys) {
        for (long r = 0; r < p.rowNm; ++r) {
            const unsigned char* row = Row(r);
            RecordOf(r, row, keys);
            if (r > 0) Order(r, row, keys);
        }
    }

    // The record position and the agreement of the row's keys with that record.
    void RecordOf(long r, const unsigned char* row, const std::vector<Key>& keys) {
        char digits[KX_RECPOS_LEN + 1];
        memcpy(digits, row + p.recLn - KX_RECPOS_LEN, KX_RECPOS_LEN);
        digits[KX_RECPOS_LEN] = 0;
        long pos = atol(digits);
        std::string at = where + ": index row " + std::to_string(r);
        if (!kxq::RecordInside(t.def, t.recLen, pos)) {
            if (More()) f.Add(at, "record position " + std::to_string(pos) + " is outside the data area");
            return;
        }
        if (pos % t.recLen != 0) {
            if (More()) f.Add(at, "record position " + std::to_string(pos) + " is not on a whole record");
            return;
        }
        const unsigned char* rec = v.pBase + t.def.TblDataPos + pos;
        for (const Key& k : keys) {
            SetBound(*q, k.term, rec + k.recOfs, k.width);
            if (kxq::CompareFieldText(*q, k.term, row + k.rowOfs, nullptr) != 0) {
                if (More()) f.Add(at, "key " + k.column + " differs from the record it names");
                return;
            }
        }
    }

    // Rows stand in ascending key order, key 0 first, by the library's text comparison.
    void Order(long r, const unsigned char* row, const std::vector<Key>& keys) {
        const unsigned char* prev = Row(r - 1);
        for (const Key& k : keys) {
            SetBound(*q, k.term, prev + k.rowOfs, k.width);
            long c = kxq::CompareFieldText(*q, k.term, row + k.rowOfs, nullptr);
            if (c > 0) return;
            if (c < 0) {
                if (More())
                    f.Add(where, "index rows " + std::to_string(r - 1) + " and " + std::to_string(r) +
                                     " are out of order (key " + k.column + ")");
                return;
            }
        }
    }

    const kxq::SegmentView& v;
    const TableInfo& t;
    const PatternInfo& p;
    Faults f;
    std::string where;
    std::unique_ptr<kxq::QueryCall> q;  // only Leftlen and Right are used, for the text comparison
    size_t nFaults = 0;
};

}  // namespace

void CheckFace(const kxq::SegmentView& v, FaceInfo* out, std::vector<std::string>* faults) {
    ReadFace(v, out, faults);
    Faults f{faults};
    for (const TableInfo& t : out->tables) {
        if (!t.columnsOk) continue;
        std::map<std::string, int> seen;
        for (const PatternInfo& p : t.patterns) {
            if (p.name == "AllDataOutput" || p.name == "AllDataOutput-back")
                f.Add(TableWhere(t) + ": pattern " + p.name, "stored under an all-rows name; never selected");
            if (seen[p.name]++ == 1)
                f.Add(TableWhere(t) + ": pattern " + p.name, "stored twice; queries select only the first");
            PatternChecker(v, t, p, f).Run();
        }
    }
}

}  // namespace kxshm
