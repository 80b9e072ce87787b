// kxshm check against a published set in which one stored field has been damaged: each damage is
// listed as its problem (exit status 1), and an undamaged set passes (exit status 0).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <functional>
#include <sstream>

#include "KX_SHMCOM.h"
#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;
using kxtool::RunTool;
using kxtool::TempDir;

// The tests publish a table under a private key, and all but the undamaged case then spoil the
// attached shared memory by hand, run kxshm check and compare its lines with an exact list. FaceA
// turns pattern and row numbers into addresses by walking the stored pattern rows, and the entries
// of Damages() use those addresses or the fixed offsets of the management segment (mng). Damage
// has to come after the publish and before the check. Pattern numbers follow the manifest: BY_CODE
// is 0, CHEAP 1 and RANGE 2.
const std::string c_Manifest = std::string(kxtool::c_ItemManifest) + R"(
[[group.table.pattern]]
name = "CHEAP"
condition = "PRICE@ < ?"
params = ["below"]

[[group.table.pattern]]
name = "RANGE"
condition = "CODE = ? and NAME != ? and NAME != ? and CODE < ?"
params = ["code", "not1", "not2", "below"]
index = true
)";

// With 4 bytes for CODE, 6 for NAME and 8 for PRICE a record takes 18 bytes, so these four start
// at 0, 18, 36 and 54 and the data ends at 72. The codes ascend, so row n of the BY_CODE index
// names record n until a test changes it.
const char c_Items[] = "CODE\tNAME\tPRICE\nA01\tPEN\t100\nA02\tINK\t250\nB01\tPAD\t75\nB02\tPAD\t80\n";

// Where the stored structures of face A lie, found by reading the face itself.
struct FaceA {
    unsigned char* base = nullptr;
    size_t size = 0;
    ST_TblDef* Def() const { return (ST_TblDef*)(base + 8); }
    // Offset of field f of pattern row r.
    long Field(int r, int f) const {
        // Pattern rows vary in length: each is a 4-byte field count followed by that many
        // NUL-terminated texts, so row r is found by stepping over the rows before it. Field(2, 2)
        // passes rows 0 and 1 and two texts of row 2, and returns the offset of its condition.
        // Nothing ends the loop if r or f does not exist, so ask for stored fields only.
        long pos = Def()->TblPtnPos;
        for (int row = 0;; ++row) {
            int32_t n;
            // Copied out because the count follows texts of varying length and may not lie on a
            // 4-byte boundary.
            memcpy(&n, base + pos, 4);
            long at = pos + 4;
            for (int k = 0; k < n; ++k) {
                if (row == r && k == f) return at;
                at += (long)strlen((const char*)base + at) + 1;
            }
            pos = at;
        }
    }
    // Serves pattern 0 alone: its fields 3 and 4 hold, as decimal text, the offset of the index
    // area and the length of one index row. With 16-byte rows, row 2 starts 32 bytes into the
    // area.
    unsigned char* IndexRow(int r) const {
        long st = atol((const char*)base + Field(0, 3));
        long len = atol((const char*)base + Field(0, 4));
        return base + st + r * len;
    }
    static const long c_RowLen = 4 + 12;  // the CODE key and the record position
};

// problems is compared whole and in order, so a damage with a follow-on problem must list that
// line too. It stays empty where the text depends on the key of the run.
struct Damage {
    const char* name;
    std::function<void(const FaceA&, unsigned char* mng, key_t key)> apply;
    std::vector<std::string> problems;
};

// Writes no terminating NUL. A text shorter than the old one leaves the old tail in place, as B09
// keeps the fourth byte of its key, and a longer one would run into the next stored field.
void SetText(unsigned char* at, const char* text) { memcpy(at, text, strlen(text)); }

std::vector<std::string> ProblemLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l.find(" checked") == std::string::npos) lines.push_back(l);
    return lines;
}

const std::string c_Table = "group G face A: table ITEM";
const std::string c_Where = c_Table + ": pattern BY_CODE";

// The values are chosen against the 18-byte records. Position 1 lies inside record 0, while 72 is
// a whole multiple of 18 but just past the fourth record, so it meets the range check alone.
// Swapped index rows move key and position together, which leaves their order as the one fault.
const std::vector<Damage>& Damages() {
    static const std::vector<Damage> d = {
        {"index rows swapped",
         [](const FaceA& f, unsigned char*, key_t) {
             unsigned char tmp[FaceA::c_RowLen];
             memcpy(tmp, f.IndexRow(0), sizeof tmp);
             memcpy(f.IndexRow(0), f.IndexRow(1), sizeof tmp);
             memcpy(f.IndexRow(1), tmp, sizeof tmp);
         },
         {c_Where + ": index rows 0 and 1 are out of order (key CODE)"}},
        {"record position between records",
         [](const FaceA& f, unsigned char*, key_t) { SetText(f.IndexRow(1) + 4, "000000000001"); },
         {c_Where + ": index row 1: record position 1 is not on a whole record"}},
        {"record position past the data",
         [](const FaceA& f, unsigned char*, key_t) { SetText(f.IndexRow(2) + 4, "000000000072"); },
         {c_Where + ": index row 2: record position 72 is outside the data area"}},
        {"key that is not its record's",
         [](const FaceA& f, unsigned char*, key_t) { SetText(f.IndexRow(3), "B09"); },
         {c_Where + ": index row 3: key CODE differs from the record it names"}},
        // Stored conditions, rewritten in place with texts of their own length.
        {"condition on a column the table lacks",
         [](const FaceA& f, unsigned char*, key_t) { SetText(f.base + f.Field(0, 2), "CODX = ?"); },
         {c_Where + ": condition names column CODX, which the table does not have"}},
        {"operator longer than its field",
         [](const FaceA& f, unsigned char*, key_t) { SetText(f.base + f.Field(0, 2), "C ===== "); },
         {c_Where + ": 条件式の項目数または項目長超過"}},
        {"numeric literal that is not a number",
         [](const FaceA& f, unsigned char*, key_t) { SetText(f.base + f.Field(1, 2), "PRICE@ < x"); },
         {c_Table + ": pattern CHEAP: 条件式の数値項目に数値以外の値"}},
        {"index without a key term",
         [](const FaceA& f, unsigned char*, key_t) { SetText(f.base + f.Field(0, 2), "CODE < ?"); },
         {c_Where + ": インデックスのキー項目なし"}},
        {"key term past the column list",
         [](const FaceA& f, unsigned char*, key_t) {
             // Terms count from 0 and the table has three columns, 0 to 2. Moving the = term from
             // the front to the end makes it term 3, which has no column; the two NAME terms push
             // it that far.
             SetText(f.base + f.Field(2, 2), "CODE < ? and NAME != ? and NAME != ? and CODE = ?");
         },
         {c_Table + ": pattern RANGE: key term 3: インデックスのキー項目のカラム定義なし"}},
        {"index area past the segment",
         [](const FaceA& f, unsigned char*, key_t) { SetText(f.base + f.Field(0, 3), "999999999999"); },
         {c_Where + ": インデックス領域が共有メモリ外"}},
        {"data area past the segment",
         [](const FaceA& f, unsigned char*, key_t) { f.Def()->TblDataLen = 1L << 40; },
         {c_Table + ": データ領域が共有メモリ外"}},
        {"data area not whole records",
         [](const FaceA& f, unsigned char*, key_t) { f.Def()->TblDataLen -= 1; },
         {c_Table + ": データ長がレコード長の倍数でない"}},
        {"pattern field count",
         [](const FaceA& f, unsigned char*, key_t) {
             // The count leads from one row to the next, so once it is spoiled the later rows
             // cannot be found: the expected line gives a row number instead of a pattern name,
             // and CHEAP and RANGE get no line.
             int32_t n = 50;
             memcpy(f.base + f.Def()->TblPtnPos, &n, 4);
         },
         {c_Table + ": pattern row 0: アクセスパターン項目数不正"}},
        {"empty table number",
         [](const FaceA& f, unsigned char*, key_t) { f.Def()->TblNo[0] = 0; },
         {c_Table + ": empty table number; queries treat the definition as absent",
          "directory: table ITEM: not defined in the current face of group G (queries get -1)"}},
        {"group flag",
         [](const FaceA&, unsigned char* mng, key_t) {
             long flag = 3;
             memcpy(mng + KX_MNG_GROUP_LIST_OFS + offsetof(ST_ShmDef, ShmFlg), &flag, sizeof flag);
         },
         {"group G: flag 3 is neither 1 nor 2 (queries get -14)"}},
        {"directory count",
         [](const FaceA&, unsigned char* mng, key_t) {
             long count = -1;
             memcpy(mng + KX_MNG_DIR_HEADER_OFS + offsetof(ST_TblShmMng, TblNum_A), &count, sizeof count);
         },
         {"directory face A: entry count -1 is outside 0..4096"}},
        {"directory group",
         [](const FaceA&, unsigned char* mng, key_t) {
             SetText(mng + KX_MNG_DIR_FACE_A_OFS + offsetof(ST_TblShmDef, ShmName), "H");
         },
         {"directory: table ITEM: names group H, which the group list lacks (queries get -13)"}},
        {"face missing",
         [](const FaceA&, unsigned char*, key_t key) { shmctl(shmget(key + 2, 0, 0), IPC_RMID, nullptr); },
         {}},  // the expected line names the key; see the test
    };
    return d;
}

class Check : public ::testing::Test {
protected:
    void SetUp() override {
        dir.Write("m.toml", c_Manifest);
        dir.Write("items.tsv", c_Items);
    }

    void Publish() {
        RunResult r = kxtool::RunPublish(key, dir.path());
        ASSERT_EQ(r.status, 0) << r.err;
    }

    RunResult RunCheck() { return RunTool({"check", "--key", key.text()}); }

    PrivateKey key;
    TempDir dir;
};

TEST_F(Check, AnUndamagedSetHasNoProblems) {
    Publish();
    RunResult r = RunCheck();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "no problems: 1 groups, 2 faces, 1 tables, 3 patterns, 2 indexes checked\n");
}

TEST_F(Check, EachDamageIsListed) {
    for (const Damage& d : Damages()) {
        SCOPED_TRACE(d.name);
        // Each round needs an unused key: a publish over the previous set would go into the other
        // face, while the damage below is written to face A at key + 1.
        key.RemoveAll();
        Publish();
        FaceA face;
        size_t mngSize = 0;
        face.base = kxtool::AttachForWrite(key.key() + 1, &face.size);
        unsigned char* mng = kxtool::AttachForWrite(key.key(), &mngSize);
        ASSERT_TRUE(face.base && mng);
        d.apply(face, mng, key.key());
        shmdt(face.base);
        shmdt(mng);
        RunResult r = RunCheck();
        std::vector<std::string> want = d.problems;
        if (want.empty()) {
            char k[48];
            snprintf(k, sizeof k, "%d (0x%08x)", (int)(key.key() + 2), (unsigned)(key.key() + 2));
            want = {std::string("group G face B: no segment under key ") + k + " (queries of the group get -10)"};
        }
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_EQ(ProblemLines(r.out), want);
    }
}

// A large index is checked in slices of rows at once: its faults still come in row order, the
// first five of them, then the note that more were found.
TEST_F(Check, FaultsOfALargeIndexAreListedInRowOrder) {
    const long rows = 300000;
    std::string items = "CODE\tNAME\tPRICE\n";
    const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (long n = 0; n < rows; ++n) {
        // Four base-36 digits give 1679616 codes, so 300000 rows hold no duplicates. The digits
        // stand in byte order, so codes ascend with n: 10 becomes 000A and 70000 becomes 1I0G.
        char code[5] = {digits[n / 46656 % 36], digits[n / 1296 % 36], digits[n / 36 % 36], digits[n % 36], 0};
        items += std::string(code) + "\tX\t1\n";
    }
    dir.Write("items.tsv", items);
    Publish();
    FaceA face;
    face.base = kxtool::AttachForWrite(key.key() + 1, &face.size);
    ASSERT_TRUE(face.base);
    // Rows of the CODE index are in record order, as the codes are: pointing a row at record 0
    // makes its key differ from the record it names.
    const long damaged[] = {250000, 70000, 140000, 10, 200000, 290000, 100};
    for (long r : damaged) memcpy(face.IndexRow((int)r) + 4, "000000000000", 12);
    shmdt(face.base);
    RunResult r = RunCheck();
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> want;
    for (long row : {10, 100, 70000, 140000, 200000})
        want.push_back(c_Where + ": index row " + std::to_string(row) + ": key CODE differs from the record it names");
    want.push_back(c_Where + ": further index faults not listed");
    EXPECT_EQ(ProblemLines(r.out), want);
}

// Faults a killed publish can leave in a face it was writing are named with the queries that can
// meet them: a face that is not current only AllDataOutput-back reads; a group the directory no
// longer names no query reads.
TEST_F(Check, FaultsInFacesQueriesDoNotReadSaySo) {
    Publish();
    FaceA faceA, faceB;
    faceA.base = kxtool::AttachForWrite(key.key() + 1, &faceA.size);
    faceB.base = kxtool::AttachForWrite(key.key() + 2, &faceB.size);
    ASSERT_TRUE(faceA.base && faceB.base);
    // Face B needs the same table as face A before it can carry a fault; the smaller size bounds
    // the copy.
    memcpy(faceB.base, faceA.base, faceA.size < faceB.size ? faceA.size : faceB.size);
    faceB.Def()->TblDataLen -= 1;
    shmdt(faceB.base);
    const std::string fault = ": データ長がレコード長の倍数でない";
    RunResult r = RunCheck();
    EXPECT_EQ(ProblemLines(r.out),
              std::vector<std::string>{"group G face B: table ITEM" + fault +
                                       " (only AllDataOutput-back reads this face: it is not current)"});

    faceA.Def()->TblDataLen -= 1;
    shmdt(faceA.base);
    TempDir other;
    other.Write("m.toml",
                "[[group]]\nname = \"H\"\n\n[[group.table]]\nid = \"OTHER\"\nnumber = 1\n"
                "data = \"o.tsv\"\ncolumns = [{ name = \"CODE\", size = 4 }]\n");
    other.Write("o.tsv", "CODE\nX1\n");
    // Publishing group H under the same key leaves the faces of G as they are but takes its table
    // out of the directory, so face A, though current, now gets the same remark as face B.
    ASSERT_EQ(kxtool::RunPublish(key, other.path()).status, 0);
    const std::string unread = " (no query reads this face: the directory names no table of the group)";
    r = RunCheck();
    EXPECT_EQ(ProblemLines(r.out), (std::vector<std::string>{"group G face A: table ITEM" + fault + unread,
                                                             "group G face B: table ITEM" + fault + unread}));
}

}  // namespace
