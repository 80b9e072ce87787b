// A query from call to fetch through the library: resolution, slots, definition, pattern,
// binding and the result text, with every result code and its level-0 message.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <thread>
#include <vector>

#include "KX_SHM0011.h"
#include "query/result_slots.h"
#include "support/segment_fixture.h"

namespace {

using kxt::Padded;
using kxt::Query;
using kxt::TestWorld;

kxw::Table ItemTable() {
    kxw::Table t;
    t.tblNo = "10";
    t.tblId = "ITEM";
    t.columns = {{"CODE", 4}, {"NAME", 6}, {"PRICE", 8}};
    t.rows = {{"A01", "PEN", "100"}, {"A02", "INK", "250"}, {"B01", "PAD", "75"}};
    auto P = [](std::string name, std::string cond, std::vector<std::string> params) {
        return kxw::MakePattern(std::move(name), std::move(cond), std::move(params));
    };
    // EXTRA has more names than placeholders, OPEN has fewer, and TWICE uses one name for both.
    // The condition of the stored AllDataOutput matches no row, so a result with all rows shows
    // that it was not applied.
    t.patterns = {
        P("BY_CODE", "CODE = ? and PRICE@ >= ?", {"code", "minprice"}),
        P("TWICE", "CODE = ? or NAME = ?", {"code", "code"}),
        P("FIXED", "CODE = A02", {}),
        P("MINPRICE", "PRICE@ >= ?", {"p"}),
        P("EXTRA", "CODE = ?", {"code", "name"}),
        P("OPEN", "CODE = ? or NAME = ?", {"code"}),
        P("AllDataOutput", "CODE = ZZZ", {}),
    };
    return t;
}

const std::string c_Header = "CODE\tNAME\tPRICE\n";
std::string Row(const std::string& code, const std::string& name, const std::string& price) {
    return Padded(code, 4) + "\t" + Padded(name, 6) + "\t" + Padded(price, 8) + "\n";
}
const std::string c_A01 = Row("A01", "PEN", "100");
const std::string c_A02 = Row("A02", "INK", "250");
const std::string c_B01 = Row("B01", "PAD", "75");

// Publishes ITEM afresh and empties the log before each test, so a test starts without messages
// from earlier ones. Tests that run several queries empty the log again where an earlier message
// could satisfy a later check.
class QueryPath : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(World().Publish({ItemTable()}));
        World().TruncateLog();
    }
    static TestWorld& World() { return TestWorld::Get(); }
    static bool LogHas(const std::string& s) { return World().ReadLog().find(s) != std::string::npos; }
};

// ---- Result codes and their messages ----

struct CodeCase {
    const char* what;
    std::vector<std::string> rows;
    int rc;
    const char* message;  // text after the message prefix
    bool holdsSlot;       // the fetch delivers a text (empty) rather than leaving the buffer alone
};

// The table id is resolved before a slot is taken, so -12 leaves the fetch buffer alone. The other
// codes here keep a slot with an empty text, which the caller still has to fetch.
TEST_F(QueryPath, EveryEarlyResultCodeWithItsMessage) {
    // MINPRICE refuses "12AB" and "12 " since strtold stops before the end of the text. EXTRA
    // fills its one placeholder from code, so name finds no open one although a pair supplies PEN.
    const CodeCase cases[] = {
        {"unknown table id", {"", "NOPE", "BY_CODE"}, -12, "TblId = [NOPE] 不正1!!", false},
        {"case differs", {"", "item", "BY_CODE"}, -12, "TblId = [item] 不正1!!", false},
        {"trailing blank", {"", "ITEM ", "BY_CODE"}, -12, "TblId = [ITEM ] 不正1!!", false},
        {"unknown pattern", {"", "ITEM", "NOPE"}, -2, "AccessPtn = [NOPE] 不正!!", true},
        {"numeric value not a number",
         {"", "ITEM", "MINPRICE", "p", "12AB"},
         -3,
         "[ p ] = [ 12AB ] 数字比較項目に数値以外が設定された",
         true},
        {"trailing blank in a number",
         {"", "ITEM", "MINPRICE", "p", "12 "},
         -3,
         "[ p ] = [ 12  ] 数字比較項目に数値以外が設定された",
         true},
        {"parameter without a pair",
         {"", "ITEM", "BY_CODE", "code", "A01"},
         -4,
         "検索パラメータが共有メモリ検索項目にありません!!",
         true},
        {"no pairs at all", {"", "ITEM", "BY_CODE"}, -4, "検索パラメータが共有メモリ検索項目にありません!!", true},
        {"empty value",
         {"", "ITEM", "MINPRICE", "p", ""},
         -4,
         "検索パラメータが共有メモリ検索項目にありません2!!",
         true},
        {"more names than placeholders",
         {"", "ITEM", "EXTRA", "code", "A01", "name", "PEN"},
         -4,
         "検索パラメータが共有メモリ検索項目にありません2!!",
         true},
    };
    for (const CodeCase& c : cases) {
        SCOPED_TRACE(c.what);
        World().TruncateLog();
        kxt::QueryResult r = Query(c.rows);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_TRUE(LogHas(std::string(" **** ") + c.message + "\n")) << World().ReadLog();
        EXPECT_EQ(r.fetched, c.holdsSlot);
        if (c.holdsSlot) {
            EXPECT_EQ(r.text, "");
        }
    }
    // Query fetches after its call, which must have released the slots of the failing cases too.
    EXPECT_EQ(kxq::SlotsHeld(), 0);
}

TEST_F(QueryPath, TableMissingFromTheDataSegmentOrWithoutNumber) {
    kxw::Table noNumber = ItemTable();
    noNumber.tblId = "NONUM";
    noNumber.tblNo = "";
    kxw::Table later = ItemTable();
    later.tblId = "NONUM";  // a later definition with the same id does not make up for it
    // NONUM stands twice in the segment, first without a number, and the search settles on the
    // first. GHOST stands only in the directory, so it passes the id check and fails on the data
    // with -1.
    ASSERT_TRUE(World().WriteTables(0, kxt::FACE_A, {ItemTable(), noNumber, later}));
    kxw::Directory dir;
    dir.faceA = {{"ITEM", "G0"}, {"NONUM", "G0"}, {"GHOST", "G0"}};
    World().SetDirectory(dir);
    for (const char* id : {"NONUM", "GHOST"}) {
        SCOPED_TRACE(id);
        World().TruncateLog();
        kxt::QueryResult r = Query({"", id, "AllDataOutput"});
        EXPECT_EQ(r.rc, -1);
        EXPECT_TRUE(LogHas(std::string("TblId = [") + id + "] 不正2!!\n"));
        EXPECT_TRUE(r.fetched);
        EXPECT_EQ(r.text, "");
    }
}

TEST_F(QueryPath, GroupMissingFromTheGroupListIsALogicError) {
    kxw::Directory dir;
    // The id is found in the directory, but its group is not in the group list, so the result is
    // -13 rather than the -12 of an unknown id, and no slot is taken.
    dir.faceA = {{"ITEM", "NOGROUP"}};
    World().SetDirectory(dir);
    kxt::QueryResult r = Query({"", "ITEM", "AllDataOutput"});
    EXPECT_EQ(r.rc, -13);
    EXPECT_TRUE(LogHas("KX_SHM0011 共有メモリ論理エラー [NOGROUP] ****\n"));
    EXPECT_FALSE(r.fetched);
}

TEST_F(QueryPath, EmptyGroupListHoldsNoGroups) {
    World().SetGroups({});
    EXPECT_EQ(Query({"", "ITEM", "AllDataOutput"}).rc, -13);
}

TEST_F(QueryPath, GroupFlagOtherThanOneOrTwoIsRefusedWithoutASlot) {
    for (long flag : {0L, 3L, -1L}) {
        SCOPED_TRACE(flag);
        World().SetGroupFlag(0, flag);
        World().TruncateLog();
        kxt::QueryResult r = Query({"", "ITEM", "AllDataOutput"});
        EXPECT_EQ(r.rc, -14);
        EXPECT_FALSE(r.fetched);
        EXPECT_TRUE(LogHas("KX_SHM0011 共有メモリ面フラグ不正 [G0] ShmFlg=" + std::to_string(flag) + " ****\n"));
    }
}

TEST_F(QueryPath, GroupFaceThatCannotBeAttachedFailsUntilItExists) {
    kxw::Table other = ItemTable();
    other.tblId = "OTHER";
    World().EnsureFaces(3);
    World().EnsureFaces(4);
    key_t missing = kxw::NewKey();  // drawn but never created
    World().SetGroups({{"G0", 1, 0, 0}, {"G1", 1, World().FaceKey(3, kxt::FACE_A), missing}});
    kxw::Directory dir;
    dir.faceA = {{"ITEM", "G0"}, {"OTHER", "G1"}};
    World().SetDirectory(dir);
    ASSERT_TRUE(World().WriteTables(3, kxt::FACE_A, {other}));
    // OTHER is stored on face A, which exists, and the group's flag is 1; the missing face B alone
    // makes the query fail with -10.
    kxt::QueryResult r = Query({"", "OTHER", "AllDataOutput"});
    EXPECT_EQ(r.rc, -10);
    EXPECT_FALSE(r.fetched);
    EXPECT_TRUE(LogHas("KX_SHM0011 共有メモリ取得エラー [G1]****\n"));
    EXPECT_GT(Query({"", "ITEM", "AllDataOutput"}).rc, 0);  // lock 2 was released
    // Once the group names a face that exists, the next query attaches just that face.
    World().SetGroups({{"G0", 1, 0, 0}, {"G1", 1, World().FaceKey(3, kxt::FACE_A), World().FaceKey(4, kxt::FACE_B)}});
    EXPECT_EQ(Query({"", "OTHER", "AllDataOutput"}).text, c_Header + c_A01 + c_A02 + c_B01);
}

TEST_F(QueryPath, MalformedStoredPatternIsRefusedWithStoredDataError) {
    kxw::Table t = ItemTable();
    kxw::Pattern bad;
    bad.rawFields.assign(50, "x");  // more than 43 fields
    // Placed first so that the search meets it before FIXED; the query fails even though the
    // pattern it names is intact.
    t.patterns.insert(t.patterns.begin(), bad);
    ASSERT_TRUE(World().WriteTables(0, kxt::FACE_A, {t}));
    kxt::QueryResult r = Query({"", "ITEM", "FIXED"});
    EXPECT_EQ(r.rc, -7);
    EXPECT_TRUE(LogHas("共有メモリデータ不正!! TblId = [ITEM] アクセスパターン項目数不正\n"));
    EXPECT_TRUE(r.fetched);
    EXPECT_EQ(r.text, "");
}

TEST_F(QueryPath, NumericLiteralInTheConditionMustBeANumber) {
    kxw::Table t = ItemTable();
    kxw::Pattern lit;
    lit.name = "LIT";
    lit.condition = "PRICE@ >= 1e2";
    kxw::Pattern badLit = lit;
    badLit.name = "BADLIT";
    badLit.condition = "PRICE@ >= cheap";
    t.patterns = {lit, badLit};
    ASSERT_TRUE(World().WriteTables(0, kxt::FACE_A, {t}));
    // Literals may take strtold's number forms: 1e2 is 100, which keeps the prices 100 and 250 and
    // drops 75. A bad literal is a stored-data fault, -7, whereas a bad value from the caller
    // gives -3.
    kxt::QueryResult r = Query({"", "ITEM", "LIT"});
    EXPECT_EQ(r.text, c_Header + c_A01 + c_A02);
    EXPECT_EQ(Query({"", "ITEM", "BADLIT"}).rc, -7);
    EXPECT_TRUE(LogHas("条件式の数値項目に数値以外の値\n"));
}

// ---- Binding ----

TEST_F(QueryPath, BindsByParameterNameNotByPairOrder) {
    // minprice comes first in the block, code second: code still fills the first placeholder.
    kxt::QueryResult r = Query({"", "ITEM", "BY_CODE", "minprice", "100", "code", "A01"});
    EXPECT_EQ(r.text, c_Header + c_A01);
    EXPECT_EQ(r.rc, (int)(c_Header + c_A01).size());
    // A01 costs 100, so raising minprice to 101 removes it; this shows that the number reached the
    // second placeholder.
    EXPECT_EQ(Query({"", "ITEM", "BY_CODE", "minprice", "101", "code", "A01"}).rc, 0);
}

TEST_F(QueryPath, BindingEdgeCases) {
    struct Case {
        const char* what;
        std::vector<std::string> rows;
        std::string text;
    };
    // Values are chosen so that a wrong reading gives other rows: with p as 0 all three rows would
    // match, with 200 only A02. TWICE with PEN matches through NAME alone, and OPEN's second term
    // compares NAME with ?, which no row holds.
    const Case cases[] = {
        {"first of two pairs with one name wins", {"", "ITEM", "MINPRICE", "p", "200", "p", "0"}, c_Header + c_A02},
        {"one name twice binds both placeholders", {"", "ITEM", "TWICE", "code", "PEN"}, c_Header + c_A01},
        {"unnamed pairs are ignored", {"", "ITEM", "FIXED", "x", "y"}, c_Header + c_A02},
        {"odd last row belongs to no pair", {"", "ITEM", "MINPRICE", "p", "200", "p"}, c_Header + c_A02},
        {"leading blank in a number", {"", "ITEM", "MINPRICE", "p", " 250"}, c_Header + c_A02},
        {"exponent", {"", "ITEM", "MINPRICE", "p", "1e2"}, c_Header + c_A01 + c_A02},
        {"hexadecimal", {"", "ITEM", "MINPRICE", "p", "0x10"}, c_Header + c_A01 + c_A02 + c_B01},
        {"leftover placeholder compares as ?", {"", "ITEM", "OPEN", "code", "A02"}, c_Header + c_A02},
        {"all-rows name beats a stored pattern",
         {"", "ITEM", "AllDataOutput", "code", "A01"},
         c_Header + c_A01 + c_A02 + c_B01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Query(c.rows).text, c.text);
    }
}

// ---- Result text and report ----

TEST_F(QueryPath, TwentyTwoByteExample) {
    kxw::Table t;
    t.tblId = "EX";
    t.columns = {{"CODE", 4}, {"NAME", 6}};
    t.rows = {{"A01", "PEN"}};
    ASSERT_TRUE(World().Publish({t}));
    kxt::QueryResult r = Query({"", "EX", "AllDataOutput"});
    // The header takes 4 + 1 + 4 + 1 = 10 bytes and the row 4 + 1 + 6 + 1 = 12. The fill bytes
    // 0x1f count towards the length; a terminator does not.
    EXPECT_EQ(r.rc, 22);
    const std::string bytes("CODE\tNAME\nA01\x1f\tPEN\x1f\x1f\x1f\n", 22);
    EXPECT_EQ(r.text, bytes);
}

TEST_F(QueryPath, NoMatchDeliversTheHeaderAndLogsTheBlock) {
    World().SetTraceLevel(1);
    kxt::QueryResult r = Query({"", "ITEM", "BY_CODE", "code", "ZZZ", "minprice", "1"});
    // No match is not a failure: the code is 0 but the text still has the header, where failures
    // after taking a slot deliver an empty text. The logged block starts at the table id and
    // leaves out the empty first row.
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.text, c_Header);
    EXPECT_TRUE(LogHas("該当データはありません !!\n"));
    EXPECT_TRUE(LogHas("inData=[ITEM] [BY_CODE] [code] [ZZZ] [minprice] [1] \n"));
}

TEST_F(QueryPath, HitReportShowsCountAndBlanksForFillBytesOnlyAboveLevelZero) {
    // Level 0 goes first, while the log has no report yet; after the level 1 query the check for
    // absence could no longer hold.
    World().SetTraceLevel(0);
    Query({"", "ITEM", "AllDataOutput"});
    EXPECT_FALSE(LogHas("件"));
    World().SetTraceLevel(1);
    kxt::QueryResult r = Query({"", "ITEM", "AllDataOutput"});
    EXPECT_EQ(r.text, c_Header + c_A01 + c_A02 + c_B01);  // the text itself keeps its fill bytes
    std::string shown = c_Header + c_A01 + c_A02 + c_B01;
    for (char& ch : shown)
        if (ch == 0x1f) ch = ' ';
    EXPECT_TRUE(LogHas("[0003] 件\n" + shown + "\n")) << World().ReadLog();
}

// ---- Faces and the directory ----

TEST_F(QueryPath, FaceChoiceForBothFlagsAndBothAllRowsNames) {
    kxw::Table a = ItemTable();
    kxw::Table b = ItemTable();
    b.rows = {{"Z99", "BFACE", "1"}};
    ASSERT_TRUE(World().WriteTables(0, kxt::FACE_A, {a}));
    ASSERT_TRUE(World().WriteTables(0, kxt::FACE_B, {b}));
    const std::string textA = c_Header + c_A01 + c_A02 + c_B01;
    const std::string textB = c_Header + Row("Z99", "BFACE", "1");
    struct Case {
        long flag;
        const char* pattern;
        const std::string* text;
    };
    // Flag 1 makes face A current and flag 2 face B; the name ending in -back reads the other one.
    // The faces hold different rows, so a wrong choice shows in the text.
    const Case cases[] = {
        {1, "AllDataOutput", &textA},
        {1, "AllDataOutput-back", &textB},
        {2, "AllDataOutput", &textB},
        {2, "AllDataOutput-back", &textA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.flag) + " " + c.pattern);
        World().SetGroupFlag(0, c.flag);
        EXPECT_EQ(Query({"", "ITEM", c.pattern}).text, *c.text);
    }
    World().SetGroupFlag(0, 2);
    EXPECT_EQ(Query({"", "ITEM", "FIXED"}).rc, 0);  // face B has no A02
}

TEST_F(QueryPath, DirectoryFlagOneSelectsFaceAAnyOtherValueFaceB) {
    kxw::Directory dir;
    dir.faceA = {{"ITEM", "G0"}};
    // ITEM is listed only on face A, so finding it tells which directory face was searched; with a
    // flag other than 1 the search meets OTHER alone.
    dir.faceB = {{"OTHER", "G0"}};
    for (long flag : {1L, 0L, 2L, 7L}) {
        SCOPED_TRACE(flag);
        dir.flag = flag;
        World().SetDirectory(dir);
        EXPECT_EQ(Query({"", "ITEM", "AllDataOutput"}).rc > 0, flag == 1);
    }
    dir.flag = 1;
    dir.countA = 0;  // entries beyond the count are not looked at
    World().SetDirectory(dir);
    EXPECT_EQ(Query({"", "ITEM", "AllDataOutput"}).rc, -12);
    dir.countA = 100000;  // counts are capped at the face's 4,096 entries
    World().SetDirectory(dir);
    EXPECT_GT(Query({"", "ITEM", "AllDataOutput"}).rc, 0);
}

// ---- Slots and the fetch protocol ----

TEST_F(QueryPath, TwoQueriesThenTwoFetchesServeTheLowerSlotFirst) {
    // FIXED selects one row and MINPRICE with 90 selects two, so the texts tell which slot each
    // fetch served. A fetch releases its slot, so the third finds none.
    ASSERT_GT(kxt::QueryNoFetch({"", "ITEM", "FIXED"}), 0);
    ASSERT_GT(kxt::QueryNoFetch({"", "ITEM", "MINPRICE", "p", "90"}), 0);
    EXPECT_EQ(kxq::SlotsHeld(), 2);
    EXPECT_EQ(kxt::FetchOnly().text, c_Header + c_A02);
    EXPECT_EQ(kxt::FetchOnly().text, c_Header + c_A01 + c_A02);
    kxt::QueryResult none = kxt::FetchOnly();
    EXPECT_FALSE(none.fetched);
    EXPECT_EQ(kxq::SlotsHeld(), 0);
}

TEST_F(QueryPath, FetchIntoBufferWithNulFirstByteFreesTheSlotAndCopiesNothing) {
    ASSERT_GT(kxt::QueryNoFetch({"", "ITEM", "FIXED"}), 0);
    std::vector<char> buf(1024, 'x');
    // The first byte of the caller's buffer decides whether text is copied; the slot is released
    // in both cases.
    buf[0] = 0;
    KX_SHM0011_getData(buf.data());
    EXPECT_EQ(buf[1], 'x');
    EXPECT_EQ(kxq::SlotsHeld(), 0);
    // This buffer starts with a byte other than NUL, so its staying unchanged shows that no result
    // is left, not that copying was refused.
    std::vector<char> again(1024, 'y');
    KX_SHM0011_getData(again.data());
    EXPECT_EQ(again[0], 'y');
}

TEST_F(QueryPath, SlotTableGrowsByOneHundredKeepingIndexes) {
    // 201 results held at once need one slot more than two blocks of 100 give, so the table has to
    // reach at least 300.
    for (int i = 0; i < 201; i++) ASSERT_EQ(kxt::QueryNoFetch({"", "ITEM", "FIXED"}), (int)(c_Header + c_A02).size());
    EXPECT_GE(kxq::SlotTableSize(), 300);
    EXPECT_EQ(kxq::SlotTableSize() % 100, 0);
    EXPECT_EQ(kxq::SlotsHeld(), 201);
    for (int i = 0; i < 201; i++) ASSERT_EQ(kxt::FetchOnly().text, c_Header + c_A02);
    EXPECT_EQ(kxq::SlotsHeld(), 0);
}

TEST_F(QueryPath, HostRowsWithoutTerminatorAreReadAsTheir256Bytes) {
    char block[3][256];
    // No row has a NUL, so reading must stop at 256 bytes; running on into the next row of X would
    // lengthen the logged id.
    memset(block, 'X', sizeof block);
    EXPECT_EQ(KX_SHM0011_logic(2, block), -12);
    EXPECT_TRUE(LogHas("TblId = [" + std::string(256, 'X') + "] 不正1!!\n"));
    std::vector<char> buf(16, 'q');
    KX_SHM0011_getData(buf.data());
    EXPECT_EQ(buf[0], 'q');
}

TEST_F(QueryPath, ThreadsFetchTheirOwnResults) {
    // Sized before the threads start, so each writes its own element without a lock and no element
    // moves. The joins come before the reads.
    std::vector<std::string> texts(8);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([t, &texts] {
            // 90 selects the rows at 100 and 250, 200 only the one at 250, so a result taken from
            // a thread with the other price would show the wrong rows.
            const char* price = t % 2 ? "200" : "90";
            texts[t] = Query({"", "ITEM", "MINPRICE", "p", price}).text;
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; t++) EXPECT_EQ(texts[t], c_Header + (t % 2 ? c_A02 : c_A01 + c_A02));
}

}  // namespace
