// A QueryCall over an in-memory data segment laid out by hand: a column list at an unaligned
// offset, the data area, and optionally one index area. Tests of the row predicate, the full scan
// and the index search set the terms directly, run one step, and read the row lines and the log.
//
// The log goes to a file of this process (KX_LogFileName is set on first use); each harness
// empties it. The harness owns the result buffer, large enough that no test here makes it grow.
#ifndef KX_TEST_SEARCH_HARNESS_H
#define KX_TEST_SEARCH_HARNESS_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KX_MsgOut.h"
#include "KX_SHMCOM.h"
#include "core/number_text.h"
#include "query/call_log.h"
#include "query/query_call.h"

namespace kxs {

struct Column {
    std::string name;
    long size;
};

// A stored value padded with fill bytes to its width.
inline std::string Field(const std::string& value, long width) {
    std::string s = value;
    s.resize((size_t)width, (char)KX_FILL_BYTE);
    return s;
}

// One index row: its key bytes, laid out by the test, and the 12-character record position.
struct IndexRow {
    std::string keys;
    std::string pos;
};

// The record position text of byte offset lOfs: 12 decimal digits.
inline std::string Pos(long lOfs) {
    char sz[32];
    snprintf(sz, sizeof sz, "%012ld", lOfs);
    return sz;
}

inline std::string LogPathOfProcess() {
    static std::string s_path = [] {
        std::string p = "/tmp/kx_search_test_" + std::to_string((long)getpid()) + ".log";
        setenv("KX_LogFileName", p.c_str(), 1);
        return p;
    }();
    return s_path;
}

class SearchHarness {
public:
    // records: one value per column, each at most its width.
    SearchHarness(const std::vector<Column>& cols, const std::vector<std::vector<std::string>>& records)
        : cols_(cols), q_(new QueryCallHolder()) {
        for (const Column& c : cols_) recLen_ += c.size;
        for (const auto& r : records) {
            std::string rec;
            for (size_t c = 0; c < cols_.size(); c++) rec += Field(c < r.size() ? r[c] : "", cols_[c].size);
            data_ += rec;
        }
        log_ = LogPathOfProcess();
        if (FILE* f = fopen(log_.c_str(), "w")) fclose(f);
        KX_MsgOut_SetTraceLevel(9);
        Layout();
    }
    ~SearchHarness() {
        free(q_->q.pBufStart);
        unlink(log_.c_str());
    }

    kxq::QueryCall& q() { return q_->q; }
    // Empties the result text, so that the next search starts with no rows.
    void ResetResult() {
        q().pBufStart[0] = 0;
        q().pWrite = q().pBufStart;
        q().lRowCount = 0;
    }
    long RecLen() const { return recLen_; }

    // Replaces the raw data area (for records a test lays out byte by byte).
    void SetData(const std::string& data) {
        data_ = data;
        Layout();
    }
    // Adds an index area after the data area; AcPt[3..5] get its start, row length and row count.
    // recLn defaults to the first row's length; rowNm to the number of rows.
    void SetIndex(const std::vector<IndexRow>& rows, long recLn = -1, long rowNm = -1) {
        index_.clear();
        for (const IndexRow& r : rows) index_ += r.keys + r.pos;
        recLn_ = recLn >= 0 ? recLn : rows.empty() ? 12 : (long)(rows[0].keys.size() + rows[0].pos.size());
        rowNm_ = rowNm >= 0 ? rowNm : (long)rows.size();
        Layout();
        snprintf(q().AcPt[3], KX_PTN_FIELD_SIZE, "%012ld", indexPos_);
        snprintf(q().AcPt[4], KX_PTN_FIELD_SIZE, "%ld", recLn_);
        snprintf(q().AcPt[5], KX_PTN_FIELD_SIZE, "%ld", rowNm_);
    }
    long IndexStart() const { return indexPos_; }
    long IndexRowLen() const { return recLn_; }

    // Sets the terms from a condition of blank-separated tokens (name[@] op value connective ...).
    // A numeric term's value also goes to Right_Num. Values with blanks are set with SetRight.
    void SetCondition(const std::string& cond) {
        kxq::QueryCall& c = q();
        for (int k = 0; k < KX_TERM_SLOTS; k++) {
            c.Left[k][0] = c.Hikaku[k][0] = c.Right[k][0] = c.Ketugo[k][0] = 0;
            c.Left_Nid[k] = 0;
            c.Right_Num[k] = 0;
        }
        std::istringstream in(cond);
        std::string tok;
        int t = 0;
        while (in >> tok) {
            int k = t / 4;
            switch (t % 4) {
            case 0: {
                size_t at = tok.find('@');
                c.Left_Nid[k] = at != std::string::npos;
                snprintf(c.Left[k], KX_TERM_TEXT_SIZE, "%s", tok.substr(0, at).c_str());
                break;
            }
            case 1: snprintf(c.Hikaku[k], KX_TERM_OP_SIZE, "%s", tok.c_str()); break;
            case 2: SetRight(k, tok); break;
            case 3: snprintf(c.Ketugo[k], KX_TERM_OP_SIZE, "%s", tok.c_str()); break;
            }
            t++;
        }
        c.iTermNum = (t + 3) / 4;
    }
    void SetRight(int k, const std::string& value) {
        snprintf(q().Right[k], KX_TERM_TEXT_SIZE, "%s", value.c_str());
        to_long_double(q().Right[k], &q().Right_Num[k]);
    }

    // The row lines written so far (without their line feeds).
    std::vector<std::string> Rows() const {
        std::vector<std::string> out;
        std::string text(q_->q.pBufStart);
        size_t b = 0;
        while (b < text.size()) {
            size_t e = text.find('\n', b);
            out.push_back(text.substr(b, e - b));
            b = e + 1;
        }
        return out;
    }
    // The row line that record n gives.
    std::string RowOf(size_t n) const {
        std::string line;
        for (size_t c = 0, ofs = 0; c < cols_.size(); ofs += (size_t)cols_[c].size, c++) {
            if (c) line += '\t';
            line += data_.substr(n * (size_t)recLen_ + ofs, (size_t)cols_[c].size);
        }
        return line;
    }
    std::vector<std::string> RowsOf(const std::vector<size_t>& recs) const {
        std::vector<std::string> out;
        for (size_t n : recs) out.push_back(RowOf(n));
        return out;
    }

    std::string Log() const {
        std::ifstream in(log_);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    std::vector<std::string> LogTexts(const std::string& start) const {
        std::vector<std::string> out;
        std::istringstream in(Log());
        std::string line;
        while (std::getline(in, line)) {
            size_t p = line.find(start);
            if (p != std::string::npos) out.push_back(line.substr(p));
        }
        return out;
    }

private:
    // QueryCall is large; value-initialised on the heap so every field starts zero.
    struct QueryCallHolder {
        kxq::QueryCall q{};
    };

    // Lays the image out: 8 bytes of definition count, the column list at offset 13 (unaligned),
    // the data area, the index area.
    void Layout() {
        const long lColPos = 13;
        image_.assign((size_t)lColPos, 0);
        for (const Column& c : cols_) {
            ST_ColumnDef d;
            memset(&d, 0, sizeof d);
            snprintf(d.ColumnName, sizeof d.ColumnName, "%s", c.name.c_str());
            d.ColumnSize = c.size;
            image_.insert(image_.end(), (unsigned char*)&d, (unsigned char*)&d + sizeof d);
        }
        long lDataPos = (long)image_.size();
        image_.insert(image_.end(), data_.begin(), data_.end());
        indexPos_ = (long)image_.size();
        image_.insert(image_.end(), index_.begin(), index_.end());

        kxq::QueryCall& c = q();
        if (c.Prm == nullptr) {
            memset(prm_, 0, sizeof prm_);
            snprintf(prm_[1], sizeof prm_[1], "T1");
            snprintf(prm_[2], sizeof prm_[2], "P1");
            c.Prm = prm_;
            c.prmNum = 2;
            kxq::BeginCall(c.id);
            c.lTraceLevel = 9;
            c.iSlot = -1;
            c.pBufStart = (char*)malloc(KX_RESULT_FIRST_BUFFER);
            snprintf(c.AcPt[1], KX_PTN_FIELD_SIZE, "P1");
            snprintf(c.AcPt[3], KX_PTN_FIELD_SIZE, "%s", KX_NO_INDEX_TEXT);
        }
        ResetResult();
        c.lBufSize = KX_RESULT_FIRST_BUFFER;
        c.data.pBase = image_.data();
        c.data.lSize = image_.size();
        c.tblDef.TblColPos = lColPos;
        c.tblDef.TblColNum = (long)cols_.size();
        c.tblDef.TblDataPos = lDataPos;
        c.tblDef.TblDataLen = (long)data_.size();
        c.pColumns = image_.data() + lColPos;
        c.lRecLen = recLen_;
    }

    std::vector<Column> cols_;
    std::unique_ptr<QueryCallHolder> q_;
    long recLen_ = 0;
    std::string data_;
    std::string index_;
    long indexPos_ = 0, recLn_ = 0, rowNm_ = 0;
    std::vector<unsigned char> image_;
    std::string log_;
    char prm_[3][256];
};

}  // namespace kxs

#endif  // KX_TEST_SEARCH_HARNESS_H
