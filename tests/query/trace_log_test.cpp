// What a query writes to its log: every message of a successful query at trace level 4 in order,
// the message prefix, the lines that share one timestamp, the detail lines that come before each
// refusal of the definition, pattern and binding steps, and a log name that expands to nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KX_SHM0011.h"
#include "query/module_state.h"
#include "query/result_slots.h"
#include "support/log_entries.h"
#include "support/segment_fixture.h"

namespace {

using kxt::TestWorld;
using Lines = std::vector<std::string>;

// The parameter names are stored behind the six fixed fields, so the log shows them from AcPt[6]
// on.
kxw::Pattern P(const std::string& name, const std::string& cond, const Lines& params) {
    kxw::Pattern p;
    p.field0 = "P01";
    p.name = name;
    p.condition = cond;
    p.params = params;
    return p;
}

// The descriptive fields are filled in because the definition lines print them and the tests
// compare those lines exactly.
kxw::Table ItemTable() {
    kxw::Table t;
    t.tblNo = "10";
    t.tblId = "ITEM";
    t.acType = "M";
    t.textName = "item.txt";
    t.xmlFileName = "item.xml";
    t.tblName = "品目";
    t.columns = {{"CODE", 4}, {"NAME", 6}, {"PRICE", 8}};
    t.rows = {{"A01", "PEN", "100"}, {"A02", "INK", "250"}};
    // The @ behind PRICE asks for a numeric comparison: the log shows the column without it, and a
    // value such as 12AB is refused with -3. EXTRA names two parameters for a single placeholder,
    // which the binding refusals need.
    t.patterns = {P("BY_CODE", "CODE = ? and PRICE@ >= ?", {"code", "minprice"}),
                  P("EXTRA", "CODE = ?", {"code", "name"})};
    return t;
}

// Only the empty table number makes this definition refusable; the other descriptive fields stay
// those of ITEM, so Definition can share their text.
kxw::Table NoNumberTable() {
    kxw::Table t = ItemTable();
    t.tblNo = "";
    t.tblId = "NONUM";
    t.patterns.clear();
    return t;
}

// The table ITEM (and NONUM) in group G1 at position 1, behind G0 at position 0, which holds the
// table WARM that a first query uses to bring the module up.
class TraceLog : public ::testing::Test {
protected:
    // Ends with the module up and the log empty, so a test sees only messages of its own queries.
    // The trace level goes back to 0 first because a test may have left it at 4.
    void SetUp() override {
        TestWorld& w = TestWorld::Get();
        w.SetTraceLevel(0);
        // G1 comes second so that the group search has to pass over G0 before it matches, which
        // the expected log shows as two lines.
        w.SetGroups({{"G0", 1, 0, 0}, {"G1", 1, 0, 0}});
        kxw::Directory dir;
        dir.faceA = {{"WARM", "G0"}, {"ITEM", "G1"}, {"NONUM", "G1"}};
        w.SetDirectory(dir);
        kxw::Table warm;
        warm.tblId = "WARM";
        warm.columns = {{"C", 1}};
        warm.rows = {{"w"}};
        ASSERT_TRUE(w.WriteTables(0, kxt::FACE_A, {warm}));
        // The order of the tables fixes the index that Definition takes: 0 is ITEM, 1 is NONUM.
        // The layout is kept because the log prints positions inside this image.
        ASSERT_TRUE(w.WriteTables(1, kxt::FACE_A, {ItemTable(), NoNumberTable()}, &layout_));
        ASSERT_TRUE(w.WriteImage(1, kxt::FACE_B, {}));
        // The result 4 is the header "C" and the row "w", each with its line feed. Only G0 is
        // queried here, so G1 is still unattached when the first test that needs it runs.
        ASSERT_EQ(kxt::Query({"", "WARM", "AllDataOutput"}).rc, 4);
        w.TruncateLog();
    }
    // The five definition lines of table number t of the image.
    Lines Definition(int t) const {
        const kxw::TableLayout& l = layout_.tables[t];
        const std::string no = t == 0 ? "10" : "";
        const std::string id = t == 0 ? "ITEM" : "NONUM";
        // The texts must match the log byte for byte, including the missing blank after "TblName
        // =". Positions come from the written layout, so a change of the image format does not
        // need new numbers here.
        return {"TblNo = " + no + " TblId = " + id + " AcType = M TextName = item.txt",
                "XmlFileName = item.xml TblName =品目",
                "TblDataPos = " + std::to_string(l.dataPos) + " TblDataLen = " + std::to_string(l.dataLen),
                "TblColPos = " + std::to_string(l.colPos) + " TblColNum = 3",
                "TblPtnPos = " + std::to_string(l.ptnPos) + " TblPtnNum = " + std::to_string(t == 0 ? 2 : 0)};
    }
    // Filled by SetUp for the image in face A of G1; Definition must not be called before that.
    kxw::ImageLayout layout_;
};

// Matches how the log prints addresses: lower-case hex without a 0x prefix.
std::string Hex(const void* p) {
    char sz[32];
    snprintf(sz, sizeof sz, "%lx", (unsigned long)p);
    return sz;
}

Lines Concat(std::initializer_list<Lines> parts) {
    Lines all;
    for (const Lines& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// The fields of BY_CODE as stored, logged before the condition is split, so the @ and the
// placeholders still appear.
const Lines c_ByCodeFields = {"AcPt[0] = [P01]",          "AcPt[1] = [BY_CODE]", "AcPt[2] = [CODE = ? and PRICE@ >= ?]",
                              "AcPt[3] = [000000000000]", "AcPt[4] = [0]",       "AcPt[5] = [0]",
                              "AcPt[6] = [code]",         "AcPt[7] = [minprice]"};
// The terms of BY_CODE after splitting but before binding: the right sides are still placeholders.
// The last term has an empty connective.
const Lines c_ByCodeOpen = {"Left[CODE] Hikaku[=] Right[?] Ketugo[and]", "Left[PRICE] Hikaku[>=] Right[?] Ketugo[]"};

// Compares the whole log as one list, so a missing, additional or reordered message fails the
// test.
TEST_F(TraceLog, EveryMessageOfASuccessfulQueryInOrder) {
    // Position 1 is attached by the first query for G1 in this process; a repeated run sees it kept.
    const bool attachedBefore = kxq::c_SHMBaseArray_A[1].pBase != nullptr;
    TestWorld::Get().SetTraceLevel(4);
    // The pairs are given in the opposite order to the pattern's names, so a correct result shows
    // that binding goes by name. The 37 bytes are the header line of 16 and the row of 4 + 1 + 6 +
    // 1 + 8 + 1 = 21.
    EXPECT_EQ(kxt::QueryNoFetch({"", "ITEM", "BY_CODE", "minprice", "100", "code", "A01"}), 37);
    // Slot and buffer have to be read between the query and the fetch, while the result is still
    // held; the ThreadId line is checked against them.
    const int slot = kxq::NextHeldSlot();
    const std::string buffer = slot >= 0 ? Hex(kxq::NextHeldBuffer()) : "(no slot)";
    // The fetched text is padded with the byte 0x1f, while the same row in the log is padded with
    // blanks, as the last expected message shows.
    EXPECT_EQ(kxt::FetchOnly().text, "CODE\tNAME\tPRICE\nA01\x1f\tPEN\x1f\x1f\x1f\t100\x1f\x1f\x1f\x1f\x1f\n");

    // One line for each group position visited up to the match, then the base address known before
    // this query attaches anything, which is 0 on a first use.
    Lines resolution = {"KX_SHM0011 共有メモリ管理テーブル検索 **** START ****",
                        "KX_SHM0011 共有メモリ管理テーブル検索 s_ShmDef[0].ShmName=[G0] ShmName=[G1]",
                        "KX_SHM0011 共有メモリ管理テーブル検索 s_ShmDef[1].ShmName=[G1] ShmName=[G1]",
                        "KX_SHM0011 共有メモリ管理テーブル検索 c_SHMBaseArray[1]=[" +
                            (attachedBefore ? Hex(kxq::c_SHMBaseArray_A[1].pBase) : std::string("0")) + "]"};
    // The message about fetching the group's address comes only when the segment has to be
    // attached, so it is expected only then.
    if (!attachedBefore)
        resolution.push_back("KX_SHM0011 共有メモリグループアドレス取得 **** s_ShmDef[1].ShmName=[G1]");
    // The terms appear twice, first with placeholders and then with the bound values. The closing
    // entry is a single message of several lines: the row count followed by the result text.
    const Lines expected = Concat({
        resolution,
        {"KX_SHM0011 メモリグループ(ShmName)=G1 面フラグ(s_ShmDef->ShmFlg)=1",
         "KX_SHM0011 共有メモリ管理テーブル検索 ****  END  ****", "KX_SHM0011 テーブルデータ取得 **** START ****",
         "KX_SHM0011 ThreadId[" + std::to_string(slot) + "]=" + std::to_string(atoi(kxt::PrintedThreadId().c_str())) +
             " arrOut(PTR)=" + buffer},
        Definition(0),
        c_ByCodeFields,
        c_ByCodeOpen,
        {"Left[CODE] Hikaku[=] Right[A01] Ketugo[and]", "Left[PRICE] Hikaku[>=] Right[100] Ketugo[]",
         "[0001] 件\nCODE\tNAME\tPRICE\nA01 \tPEN   \t100     \n"},
    });
    const std::string log = TestWorld::Get().ReadLog();
    EXPECT_EQ(kxt::LogTexts(log), expected) << log;

    // Every message carries the prefix with this thread's id and a well-formed timestamp; the five
    // definition lines share one timestamp.
    const std::vector<kxt::LogEntry> entries = kxt::LogEntries(log);
    // Collects the stamps of the definition lines, which are recognised by how their texts begin.
    std::vector<std::string> defStamps;
    for (const kxt::LogEntry& e : entries) {
        EXPECT_EQ(e.tid, kxt::PrintedThreadId()) << e.text;
        EXPECT_TRUE(kxt::StampWellFormed(e.stamp)) << "[" << e.stamp << "] " << e.text;
        if (e.text.rfind("TblNo = ", 0) == 0 || e.text.rfind("XmlFileName = ", 0) == 0 ||
            e.text.rfind("TblDataPos = ", 0) == 0 || e.text.rfind("TblColPos = ", 0) == 0 ||
            e.text.rfind("TblPtnPos = ", 0) == 0)
            defStamps.push_back(e.stamp);
    }
    // Has to stop the test on a wrong count, because the loop below reads defStamps[0].
    ASSERT_EQ(defStamps.size(), 5u);
    for (const std::string& s : defStamps) EXPECT_EQ(s, defStamps[0]);
}

// The messages up to a refusal show how far the query got: an unknown pattern stops before the
// field lines, and a binding failure comes after the open terms but before any bound ones.
TEST_F(TraceLog, DetailLinesBeforeEachRefusalOfTheDefinitionPatternAndBindingSteps) {
    struct Case {
        const char* what;
        Lines rows;
        int rc;
        Lines tail;  // the messages after the slot claim's ThreadId line
    };
    const Lines extraFields = {"AcPt[0] = [P01]",          "AcPt[1] = [EXTRA]", "AcPt[2] = [CODE = ?]",
                               "AcPt[3] = [000000000000]", "AcPt[4] = [0]",     "AcPt[5] = [0]",
                               "AcPt[6] = [code]",         "AcPt[7] = [name]"};
    // Prm[n] is row n of the request, so pairs start at 3. When a name has no pair, only the pair
    // names are listed (3, 5, ...). The refusal whose message ends in "2!!" lists names and values
    // up to the last row, even an unpaired one such as Prm[7] = [odd].
    const Case cases[] = {
        {"definition without a table number is logged, then refused",
         {"", "NONUM", "AllDataOutput"},
         -1,
         Concat({Definition(1), {"TblId = [NONUM] 不正2!!"}})},
        {"unknown pattern: no field lines",
         {"", "ITEM", "NOPE"},
         -2,
         Concat({Definition(0), {"AccessPtn = [NOPE] 不正!!"}})},
        {"no pairs at all: no Prm lines",
         {"", "ITEM", "BY_CODE"},
         -4,
         Concat({Definition(0), c_ByCodeFields, c_ByCodeOpen, {"検索パラメータが共有メモリ検索項目にありません!!"}})},
        {"a name without a pair lists the pair names",
         {"", "ITEM", "BY_CODE", "code", "A01", "other", "x"},
         -4,
         Concat({Definition(0),
                 c_ByCodeFields,
                 c_ByCodeOpen,
                 {"Prm[3] = [code]", "Prm[5] = [other]", "検索パラメータが共有メモリ検索項目にありません!!"}})},
        {"more names than placeholders, the extra one without a pair",
         {"", "ITEM", "EXTRA", "code", "A01"},
         -4,
         Concat({Definition(0),
                 extraFields,
                 {"Left[CODE] Hikaku[=] Right[?] Ketugo[]"},
                 {"Prm[3] = [code]", "検索パラメータが共有メモリ検索項目にありません!!"}})},
        {"more names than placeholders, the extra one with a pair: rows 3 to prmNum",
         {"", "ITEM", "EXTRA", "code", "A01", "name", "PEN", "odd"},
         -4,
         Concat({Definition(0),
                 extraFields,
                 {"Left[CODE] Hikaku[=] Right[?] Ketugo[]"},
                 {"Prm[3] = [code]", "Prm[4] = [A01]", "Prm[5] = [name]", "Prm[6] = [PEN]", "Prm[7] = [odd]",
                  "検索パラメータが共有メモリ検索項目にありません2!!"}})},
        {"empty value for a text term",
         {"", "ITEM", "BY_CODE", "code", "", "minprice", "1"},
         -4,
         Concat({Definition(0),
                 c_ByCodeFields,
                 c_ByCodeOpen,
                 {"Prm[3] = [code]", "Prm[4] = []", "Prm[5] = [minprice]", "Prm[6] = [1]",
                  "検索パラメータが共有メモリ検索項目にありません2!!"}})},
        {"numeric value not a number",
         {"", "ITEM", "BY_CODE", "code", "A01", "minprice", "12AB"},
         -3,
         Concat({Definition(0),
                 c_ByCodeFields,
                 c_ByCodeOpen,
                 {"[ minprice ] = [ 12AB ] 数字比較項目に数値以外が設定された"}})},
    };
    TestWorld::Get().SetTraceLevel(4);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestWorld::Get().TruncateLog();
        kxt::QueryResult r = kxt::Query(c.rows);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.text, "");
        Lines texts = kxt::LogTexts(TestWorld::Get().ReadLog());
        // The lines up to the slot claim are skipped, since they depend on whether G1 was already
        // attached and on the slot and buffer in use.
        size_t claim = 0;
        while (claim < texts.size() && texts[claim].rfind("KX_SHM0011 ThreadId[", 0) != 0) claim++;
        // Without a claim line, the iterator begin + claim + 1 below would lie past the end.
        ASSERT_LT(claim, texts.size());
        // Compares up to the end of the log, so nothing may follow the refusal message.
        EXPECT_EQ(Lines(texts.begin() + (long)claim + 1, texts.end()), c.tail);
    }
}

// The log path is dated with the time at which the call began, whenever its first message comes:
// with microseconds in the name, every message of a query lands in one file, named no later than
// the first message's timestamp; a fetch that writes nothing creates no file.
TEST_F(TraceLog, EveryMessageOfACallGoesToThePathOfTheTimeTheCallBegan) {
    // Copied into a string because setenv may invalidate the text that getenv returned. The
    // variable has to be set before the test runs.
    const std::string saved = getenv("KX_LogFileName");
    const std::string dir = saved.substr(0, saved.rfind('/') + 1);
    const std::string prefix = "dated_";
    // Lists the files with the test's prefix in the log directory. The unique_ptr closes the
    // directory, and if it cannot be opened the loop ends at once with an empty list.
    auto names = [&] {
        std::vector<std::string> found;
        std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
        for (dirent* e; d && (e = readdir(d.get()));)
            if (std::string(e->d_name).rfind(prefix, 0) == 0) found.push_back(e->d_name);
        return found;
    };
    // If the name were expanded again for each message, the microseconds would differ and the
    // query would leave several files behind.
    setenv("KX_LogFileName", (dir + prefix + "%Y%m%d_%H:%M:%S.%U").c_str(), 1);
    TestWorld::Get().SetTraceLevel(4);
    EXPECT_EQ(kxt::QueryNoFetch({"", "ITEM", "BY_CODE", "minprice", "100", "code", "A01"}), 37);
    const std::vector<std::string> afterQuery = names();
    // The fetch is a call of its own with a later start time, so a message from it would show up
    // as a second file.
    EXPECT_TRUE(kxt::FetchOnly().fetched);
    const std::vector<std::string> afterFetch = names();
    // Level and log name are restored before the first ASSERT: a failing ASSERT leaves the test at
    // once, and later tests would then log to the dated name.
    TestWorld::Get().SetTraceLevel(0);
    setenv("KX_LogFileName", saved.c_str(), 1);

    ASSERT_EQ(afterQuery.size(), 1u) << "the query's messages went to several files";
    EXPECT_EQ(afterFetch, afterQuery);
    const std::string path = dir + afterQuery[0];
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    // The file is removed as soon as it is read, so a failing check on its contents does not leave
    // it for a later run to count.
    unlink(path.c_str());
    const std::vector<kxt::LogEntry> entries = kxt::LogEntries(ss.str());
    // A handful of entries would mean that part of the query's messages went elsewhere. It also
    // guarantees the entries[0] used below.
    ASSERT_GT(entries.size(), 10u);
    // "dated_YYYYMMDD_HH:MM:SS.uuuuuu" against the stamp "YYYY/MM/DD HH:MM:SS.uuuuuu".
    std::string stamp = entries[0].stamp;
    ASSERT_TRUE(kxt::StampWellFormed(stamp)) << stamp;
    // Rearranges the stamp into the form of the file name: "2001/02/03 04:05:06.000007" becomes
    // "20010203_04:05:06.000007".
    const std::string fromStamp = stamp.substr(0, 4) + stamp.substr(5, 2) + stamp.substr(8, 2) + "_" + stamp.substr(11);
    // Both texts have fixed-width, zero-padded parts from year to microsecond, so comparing them
    // as strings compares the times. Equality is allowed because the first message may fall in the
    // same microsecond.
    EXPECT_LE(afterQuery[0].substr(prefix.size()), fromStamp);
}

// The trace level is still 0 from SetUp, so this also shows that a refusal is reported without
// tracing.
TEST_F(TraceLog, ALogNameThatExpandsToNothingSendsTheLinesToStandardOutput) {
    const std::string saved = getenv("KX_LogFileName");
    for (const char* name : {"", "%Q"}) {
        SCOPED_TRACE(name);
        setenv("KX_LogFileName", name, 1);
        // Capturing starts before the query and ends before the checks, so the test framework's
        // own output stays out of the compared text.
        testing::internal::CaptureStdout();
        int rc = kxt::Query({"", "NOPE", "AllDataOutput"}).rc;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -12);
        EXPECT_NE(out.find(" **** TblId = [NOPE] 不正1!!\n"), std::string::npos) << out;
    }
    // The log that SetUp emptied must still be empty: the lines go to standard output instead of
    // the file, not in addition to it.
    setenv("KX_LogFileName", saved.c_str(), 1);
    EXPECT_EQ(TestWorld::Get().ReadLog(), "");
}

}  // namespace
