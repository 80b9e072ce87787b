// Walks a data segment through the library's layout checks (core/layout_check.h), cuts conditions,
// lays out index keys and reads record positions with the library's own rules (core/condition_cut.h,
// core/index_keys.h, core/record_position.h) and compares index rows with the library's text
// comparison (core/field_compare.h), so the checker and the reader cannot disagree about what is sound.
#include "face_check.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>
#include <thread>

#include "core/condition_cut.h"
#include "core/field_compare.h"
#include "core/index_keys.h"
#include "core/layout_check.h"
#include "core/record_position.h"

namespace kxshm {

std::string TableInfo::Id() const { return std::string(def.TblId, strnlen(def.TblId, sizeof def.TblId)); }
std::string TableInfo::No() const { return std::string(def.TblNo, strnlen(def.TblNo, sizeof def.TblNo)); }

namespace {

const size_t c_MaxIndexFaults = 5;  // per index, so one broken index does not hide the rest
const long c_ThreadsMax = 8;        // threads that check the rows of one large index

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
        p.note = AcPt[0];
        p.name = AcPt[1];
        p.condition = AcPt[2];
        p.indexed = strcmp(AcPt[3], KX_NO_INDEX_TEXT) != 0;
        p.fieldCount = n;
        p.rowLenText = AcPt[4];
        p.rowNumText = AcPt[5];
        if (p.indexed) {
            p.stPos = kxq::DecimalText(AcPt[3]);
            p.recLn = kxq::DecimalText(AcPt[4]);
            p.rowNm = kxq::DecimalText(AcPt[5]);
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
        if (!Terms()) return;
        if (!p.indexed) return;
        std::vector<Key> keys;
        long keyEnd = 0;
        if (!Keys(&keys, &keyEnd)) return;
        if (const char* fault = kxq::CheckIndexArea(v, p.stPos, p.recLn, p.rowNm, keyEnd)) {
            f.Add(where, fault);
            return;
        }
        if (t.dataOk) Rows(keys);
    }

private:
    // The terms as a query cuts them from the stored condition, each on a column of the table
    // (every term without one is listed). Leaves them in q, resolved as a query resolves them.
    bool Terms() {
        kxq::QueryCall& c = *q;
        c.data = v;
        c.tblDef = t.def;
        size_t len = p.condition.size() < KX_PTN_FIELD_SIZE - 1 ? p.condition.size() : KX_PTN_FIELD_SIZE - 1;
        memcpy(c.AcPt[2], p.condition.data(), len);
        c.AcPt[2][len] = 0;
        if (const char* fault = kxq::CutCondition(c)) {
            f.Add(where, fault);
            return false;
        }
        bool ok = true;
        for (int j = 0; j < c.iTermNum; ++j) {
            long ofs = 0, size = 0;
            if (kxq::FindColumn(v, t.def, c.Left[j], &ofs, &size) < 0) {
                f.Add(where, std::string("condition names column ") + c.Left[j] + ", which the table does not have");
                ok = false;
                continue;
            }
            c.Leftpos[j] = (int)ofs;
            c.Leftlen[j] = (int)size;
        }
        return ok;
    }

    // The key terms as the library's index search lays them out in a row.
    bool Keys(std::vector<Key>* keys, long* keyEnd) {
        kxq::IndexKeys k;
        const char* fault = kxq::LayoutIndexKeys(*q, &k);
        int n = 0;
        while (k.Index_Pos[n] != -1) ++n;
        if (fault) {
            // The key that failed is the last one laid out, when there is one.
            f.Add(n ? where + ": key term " + std::to_string(k.Index_Pos[n - 1]) : where, fault);
            return false;
        }
        for (int i = 0; i < n; ++i) {
            int j = k.Index_Pos[i];
            keys->push_back({j, q->Left[j], k.IndexLeftpos[i], q->Leftlen[j], q->Leftpos[j]});
        }
        *keyEnd = k.lKeyEnd;
        return true;
    }

    // The faults one slice of rows found: at most c_MaxIndexFaults of them listed, all counted.
    struct Slice {
        long begin = 0, end = 0;
        kxq::QueryCall q;  // the pattern's terms; Right is reused for the text comparison
        std::vector<std::string> listed;
        size_t count = 0;
        bool More() { return ++count <= c_MaxIndexFaults; }
        void Add(const std::string& at, const std::string& what) { listed.push_back(at + ": " + what); }
    };

    const unsigned char* Row(long r) const { return v.pBase + p.stPos + r * p.recLn; }

    // A large index is checked in slices of rows on a few threads, each with its own copy of the
    // terms; the faults are listed in row order as one pass would list them, at most
    // c_MaxIndexFaults in all.
    void Rows(const std::vector<Key>& keys) {
        const long sliceMin = 1L << 16;
        long n = p.rowNm / sliceMin;
        long hw = (long)std::thread::hardware_concurrency();
        n = std::max(1L, std::min({n, hw, c_ThreadsMax}));
        std::vector<std::unique_ptr<Slice>> slices;
        for (long i = 0; i < n; ++i) {
            slices.emplace_back(new Slice());
            slices.back()->begin = p.rowNm / n * i;
            slices.back()->end = i + 1 == n ? p.rowNm : p.rowNm / n * (i + 1);
            slices.back()->q = *q;
        }
        std::vector<std::thread> helpers;
        size_t started = 1;
        try {
            for (; started < slices.size(); ++started)
                helpers.emplace_back([this, &keys, s = slices[started].get()] { RowsOf(*s, keys); });
        } catch (const std::system_error&) {
            // No more threads: this one checks the slices left.
        }
        RowsOf(*slices[0], keys);
        for (size_t i = started; i < slices.size(); ++i) RowsOf(*slices[i], keys);
        for (std::thread& h : helpers) h.join();
        size_t count = 0;
        for (const auto& s : slices) {
            for (const std::string& fault : s->listed)
                if (count++ < c_MaxIndexFaults) f.list->push_back(fault);
            count += s->count - s->listed.size();
        }
        if (count > c_MaxIndexFaults) f.Add(where, "further index faults not listed");
    }

    void RowsOf(Slice& s, const std::vector<Key>& keys) const {
        const long ahead = 16;  // rows name records far apart in the data area: ask for them early
        for (long r = s.begin; r < s.end; ++r) {
            if (r + ahead < s.end) {
                long pos = RecordPos(Row(r + ahead));
                if (kxq::RecordInside(t.def, t.recLen, pos)) __builtin_prefetch(v.pBase + t.def.TblDataPos + pos);
            }
            const unsigned char* row = Row(r);
            RecordOf(s, r, row, keys);
            if (r > 0) Order(s, r, row, keys);
        }
    }

    long RecordPos(const unsigned char* row) const { return kxq::RecordPosition(row + p.recLn - KX_RECPOS_LEN); }

    // The record position and the agreement of the row's keys with that record.
    void RecordOf(Slice& s, long r, const unsigned char* row, const std::vector<Key>& keys) const {
        long pos = RecordPos(row);
        // Only a fault needs the row named: a sound index of a million rows builds no text.
        auto at = [&] { return where + ": index row " + std::to_string(r); };
        if (!kxq::RecordInside(t.def, t.recLen, pos)) {
            if (s.More()) s.Add(at(), "record position " + std::to_string(pos) + " is outside the data area");
            return;
        }
        if (pos % t.recLen != 0) {
            if (s.More()) s.Add(at(), "record position " + std::to_string(pos) + " is not on a whole record");
            return;
        }
        const unsigned char* rec = v.pBase + t.def.TblDataPos + pos;
        for (const Key& k : keys) {
            SetBound(s.q, k.term, rec + k.recOfs, k.width);
            if (kxq::CompareFieldText(s.q, k.term, row + k.rowOfs, nullptr) != 0) {
                if (s.More()) s.Add(at(), "key " + k.column + " differs from the record it names");
                return;
            }
        }
    }

    // Rows stand in ascending key order, key 0 first, by the library's text comparison.
    void Order(Slice& s, long r, const unsigned char* row, const std::vector<Key>& keys) const {
        const unsigned char* prev = Row(r - 1);
        for (const Key& k : keys) {
            SetBound(s.q, k.term, prev + k.rowOfs, k.width);
            long c = kxq::CompareFieldText(s.q, k.term, row + k.rowOfs, nullptr);
            if (c > 0) return;
            if (c < 0) {
                if (s.More())
                    s.Add(where, "index rows " + std::to_string(r - 1) + " and " + std::to_string(r) +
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
    // The pattern's terms as a query holds them; Right is then reused for the text comparison.
    std::unique_ptr<kxq::QueryCall> q;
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
