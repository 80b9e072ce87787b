// Tables whose stored bytes break the layout: each case damages one stored field (or stores a
// pattern a sound loader would not write) and expects the refusal -7 with its level-0 message,
// after the slot claim, so the fetch delivers the empty text. The row-line limit is checked at
// its boundary.
#include <gtest/gtest.h>
#include <limits.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "KX_SHMCOM.h"
#include "support/segment_fixture.h"

namespace {

using kxt::TestWorld;

// Leaves the parameter names and the remaining fields at their defaults, so a condition built here
// carries its values as literals and the query needs no name/value pairs.
kxw::Pattern P(const std::string& name, const std::string& cond) {
    kxw::Pattern p;
    p.name = name;
    p.condition = cond;
    return p;
}

// The sound table that the cases damage. ALL is a condition within the limits, used where the
// damage sits outside the patterns; the other patterns each break one limit of their own, so
// naming one in the query is enough to reach its refusal.
kxw::Table ItemTable() {
    kxw::Table t;
    t.tblId = "ITEM";
    t.columns = {{"CODE", 4}, {"NAME", 6}};
    t.rows = {{"A01", "PEN"}, {"A02", "INK"}};
    std::string many = "CODE = A01";
    // Starts at 1 because the string already holds the first term: 1 + 20 gives 21 terms, one more
    // than PatternsAtTheLimitsAreRead shows to be accepted.
    for (int i = 1; i < 21; i++) many += " or CODE = A01";
    kxw::Pattern longField;
    // rawFields spells the stored fields out in order, the name at index 1 and the condition at
    // index 2. The condition is 768 bytes, one past the longest accepted field.
    longField.rawFields = {"", "LONGFIELD", std::string(768, 'x'), KX_NO_INDEX_TEXT, "0", "0"};
    t.patterns = {P("ALL", "CODE != X"),
                  P("TERMS21", many),
                  P("LONGNAME", std::string(256, 'N') + " = A01"),
                  P("LONGVALUE", "CODE = " + std::string(256, 'v')),
                  P("LONGOP", "CODE ===== A01"),
                  P("LONGCONN", "CODE = A01 andor NAME = PEN"),
                  longField};
    return t;
}

// The offset counts from the start of face A of group 0. memcpy keeps the write valid at an offset
// that is not aligned for a long. The damage stays in the segment until the table is written
// again.
void PutLong(long ofs, long value) { memcpy(TestWorld::Get().FaceData(0, kxt::FACE_A) + ofs, &value, sizeof value); }
void PutInt(long ofs, int value) { memcpy(TestWorld::Get().FaceData(0, kxt::FACE_A) + ofs, &value, sizeof value); }

TEST(StoredData, DamagedTableIsRefusedWithItsStoredDataMessage) {
    using Damage = std::function<void(const kxw::TableLayout&)>;
    // 2^40 is positive, so a check for negative positions alone would let it through; only a
    // comparison with the segment size refuses it.
    const long far = 1L << 40;
    struct Case {
        const char* what;
        const char* pattern;
        Damage damage;
        const char* message;  // after "共有メモリデータ不正!! TblId = [ITEM] "
    };
    // Turns a field's offset inside ST_TblDef into its offset in the face, for the definition
    // record of the given table.
    auto def = [](const kxw::TableLayout& l, size_t field) { return l.defPos + (long)field; };
    // A case with a null damage relies on a pattern that ItemTable already stores. The data length
    // -10 is a whole multiple of the 4 + 6 byte record, so the multiple check could not catch it
    // and the sign has to.
    const Case cases[] = {
        {"column list outside", "ALL",
         [&](const kxw::TableLayout& l) { PutLong(def(l, offsetof(ST_TblDef, TblColPos)), far); },
         "カラム定義が共有メモリ外"},
        {"no columns", "ALL", [&](const kxw::TableLayout& l) { PutLong(def(l, offsetof(ST_TblDef, TblColNum)), 0); },
         "カラム定義なし"},
        {"negative column count", "ALL",
         [&](const kxw::TableLayout& l) { PutLong(def(l, offsetof(ST_TblDef, TblColNum)), -1); }, "カラム定義なし"},
        {"negative column width", "ALL",
         [](const kxw::TableLayout& l) { PutLong(l.colPos + offsetof(ST_ColumnDef, ColumnSize), -1); },
         "カラムサイズ不正"},
        {"record length 0", "ALL",
         [](const kxw::TableLayout& l) {
             // Both widths have to go to 0: with the first alone, the second column would still
             // give a record of 6 bytes.
             PutLong(l.colPos + offsetof(ST_ColumnDef, ColumnSize), 0);
             PutLong(l.colPos + (long)sizeof(ST_ColumnDef) + offsetof(ST_ColumnDef, ColumnSize), 0);
         },
         "レコード長不正"},
        {"column width near the largest long", "ALL",
         [&](const kxw::TableLayout& l) {
             // Adding the second column's 6 bytes to LONG_MAX - 1 would overflow a long, so this
             // width has to be refused without relying on the plain sum.
             PutLong(l.colPos + offsetof(ST_ColumnDef, ColumnSize), LONG_MAX - 1);
             // An empty data area is a multiple of whatever record length results, which leaves
             // the record length itself as the only thing to refuse.
             PutLong(def(l, offsetof(ST_TblDef, TblDataLen)), 0);
         },
         "レコード長超過"},
        {"data area outside", "ALL",
         [&](const kxw::TableLayout& l) { PutLong(def(l, offsetof(ST_TblDef, TblDataPos)), far); },
         "データ領域が共有メモリ外"},
        {"negative data length", "ALL",
         [&](const kxw::TableLayout& l) { PutLong(def(l, offsetof(ST_TblDef, TblDataLen)), -10); },
         "データ領域が共有メモリ外"},
        {"partial last record", "ALL",
         [&](const kxw::TableLayout& l) { PutLong(def(l, offsetof(ST_TblDef, TblDataLen)), l.dataLen - 1); },
         "データ長がレコード長の倍数でない"},
        {"pattern area outside", "ALL",
         [&](const kxw::TableLayout& l) { PutLong(def(l, offsetof(ST_TblDef, TblPtnPos)), far); },
         "アクセスパターン行が共有メモリ外"},
        {"negative field count", "ALL", [](const kxw::TableLayout& l) { PutInt(l.patterns[0].rowPos, -1); },
         "アクセスパターン項目数不正"},
        {"pattern field over 767 bytes", "LONGFIELD", nullptr, "アクセスパターン項目長超過"},
        {"21 terms", "TERMS21", nullptr, "条件式の項目数または項目長超過"},
        {"name token over 255 bytes", "LONGNAME", nullptr, "条件式の項目数または項目長超過"},
        {"value token over 255 bytes", "LONGVALUE", nullptr, "条件式の項目数または項目長超過"},
        {"operator over 4 bytes", "LONGOP", nullptr, "条件式の項目数または項目長超過"},
        {"connective over 4 bytes", "LONGCONN", nullptr, "条件式の項目数または項目長超過"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(TestWorld::Get().Publish({ItemTable()}));
        kxw::ImageLayout layout;
        // Writes the table afresh, which removes the previous case's damage, and returns the
        // layout whose offsets the damage functions need.
        ASSERT_TRUE(TestWorld::Get().WriteTables(0, kxt::FACE_A, {ItemTable()}, &layout));
        if (c.damage) c.damage(layout.tables[0]);
        TestWorld::Get().TruncateLog();
        kxt::QueryResult r = kxt::Query({"", "ITEM", c.pattern});
        const std::string log = TestWorld::Get().ReadLog();
        EXPECT_EQ(r.rc, -7);
        EXPECT_TRUE(r.fetched);
        EXPECT_EQ(r.text, "");
        // The prefix and the closing line feed pin the message at both ends, so a longer message
        // that merely contains the expected words does not pass.
        EXPECT_NE(log.find(std::string(" **** 共有メモリデータ不正!! TblId = [ITEM] ") + c.message + "\n"),
                  std::string::npos)
            << log;
    }
}

// The accepted side of the limits: 20 terms, a 255-byte value, a 4-byte operator, 43 fields and a
// 767-byte field.
TEST(StoredData, PatternsAtTheLimitsAreRead) {
    kxw::Table t = ItemTable();
    std::string twenty = "CODE = A01";
    for (int i = 1; i < 20; i++) twenty += " or CODE = A01";
    kxw::Pattern fields43;
    // Fills 43 empty fields first, then sets only name, condition and index text; the fields from
    // index 4 on stay empty and must not disturb the query.
    fields43.rawFields.assign(43, "");
    fields43.rawFields[1] = "FIELDS43";
    fields43.rawFields[2] = "CODE = A01";
    fields43.rawFields[3] = KX_NO_INDEX_TEXT;
    kxw::Pattern field767;
    // The long text sits in field 0 rather than in the condition, so the query can still select
    // A01 and show that the field was read past correctly.
    field767.rawFields = {std::string(767, 'f'), "FIELD767", "CODE = A01", KX_NO_INDEX_TEXT, "0", "0"};
    t.patterns = {P("TERMS20", twenty), P("VALUE255", "NAME = " + std::string(255, 'v')), P("OP4", "CODE !=== A01"),
                  fields43, field767};
    ASSERT_TRUE(TestWorld::Get().Publish({t}));
    // The header line takes 10 bytes and the row 4 + 1 + 6 + 1 = 12, so a match returns 22.
    const std::string a01 = "CODE\tNAME\n" + kxt::Padded("A01", 4) + "\t" + kxt::Padded("PEN", 6) + "\n";
    struct Case {
        const char* pattern;
        std::string text;
    };
    const Case cases[] = {
        {"TERMS20", a01}, {"VALUE255", "CODE\tNAME\n"}, {"OP4", "CODE\tNAME\n"}, {"FIELDS43", a01}, {"FIELD767", a01}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        kxt::QueryResult r = kxt::Query({"", "ITEM", c.pattern});
        // Without a matching row the result is 0, although the fetched text still holds the header
        // line.
        EXPECT_EQ(r.rc, c.text == a01 ? (int)a01.size() : 0);
        EXPECT_EQ(r.text, c.text);
    }
}

TEST(StoredData, DefinitionCountPastTheSegmentRefusesATableNotFoundBeforeIt) {
    kxw::Table t = ItemTable();
    ASSERT_TRUE(TestWorld::Get().Publish({t}));
    kxw::Directory dir;
    // GHOST is listed in the directory but has no definition in the segment, so the query gets as
    // far as searching the definitions there and ends with -1.
    dir.faceA = {{"ITEM", "G0"}, {"GHOST", "G0"}};
    TestWorld::Get().SetDirectory(dir);
    EXPECT_EQ(kxt::Query({"", "GHOST", "AllDataOutput"}).rc, -1);
    // The definition count is stored at the very start of the face. With 2^40 definitions the
    // search for a missing name would run past the segment, so the same GHOST query now gives -7
    // instead of -1.
    PutLong(0, 1L << 40);
    EXPECT_GT(kxt::Query({"", "ITEM", "AllDataOutput"}).rc, 0);  // found before the count matters
    TestWorld::Get().TruncateLog();
    EXPECT_EQ(kxt::Query({"", "GHOST", "AllDataOutput"}).rc, -7);
    EXPECT_NE(TestWorld::Get().ReadLog().find("共有メモリデータ不正!! TblId = [GHOST] テーブル定義が共有メモリ外\n"),
              std::string::npos);
}

TEST(StoredData, RowLineWithItsTerminatorMustFitHalfOfTheFirstBuffer) {
    // With width half - 2, the line feed and terminator bring the line to exactly half, which
    // fits. With half - 1 the total is half + 1, one byte too many.
    const long half = KX_RESULT_FIRST_BUFFER / 2;
    // One column: a row line is the width plus its line feed, and its terminator follows.
    for (long width : {half - 2, half - 1}) {
        SCOPED_TRACE(width);
        kxw::Table t;
        t.tblId = "WIDE";
        t.columns = {{"W", width}};
        t.rows = {{std::string((size_t)width, 'w')}};
        ASSERT_TRUE(TestWorld::Get().Publish({t}));
        TestWorld::Get().TruncateLog();
        kxt::QueryResult r = kxt::Query({"", "WIDE", "AllDataOutput"});
        if (width == half - 2) {
            // Two bytes for the header line "W" with its line feed, then the value and its line
            // feed.
            EXPECT_EQ(r.rc, 2 + (int)width + 1);
            EXPECT_EQ(r.text, "W\n" + std::string((size_t)width, 'w') + "\n");
        } else {
            EXPECT_EQ(r.rc, -7);
            EXPECT_NE(TestWorld::Get().ReadLog().find("共有メモリデータ不正!! TblId = [WIDE] レコード長超過\n"),
                      std::string::npos);
        }
    }
}

}  // namespace
