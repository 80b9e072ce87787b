// Fuzz target: condition texts, pattern rows and the host's parameter block, against a valid table.
//
// Hunts overruns of the fixed term and pattern arrays (too many terms, long tokens, too many or too
// long fields, unterminated 256-byte rows), unbounded loops in parsing and binding, and results
// that do not come from the table: every row line of a result on VT_T must be the fields of bytes
// of its data area. The input rewrites the last pattern row of VT_T (named "F" in the seeds) and
// gives the parameter block; the other patterns of VT_T (some indexed) stay as published.
//
// Input, lines separated by '\n':
//   line 0       options: byte 0 selects the trace level; byte 1, when present and not '=', gives
//                the stored field count (byte % 48) instead of the number of field lines
//   lines 1..    the pattern row's fields, up to a line that is exactly "=="
//   then         the parameter block, row 0 first (a line of 256 bytes or more fills its row with no
//                terminator); row 1 defaults to "VT_T" and row 2 to "F" when missing
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "KX_SHMCOM.h"
#include "fuzz_targets.h"
#include "fuzz_world.h"

namespace kxf {

namespace {

const size_t c_MaxRows = 64;

std::vector<std::string> SplitLines(const uint8_t* data, size_t size) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == '\n')
            lines.emplace_back();
        else
            lines.back().push_back((char)data[i]);
    }
    return lines;
}

std::vector<unsigned char> EncodeRow(const std::vector<std::string>& fields, int32_t count) {
    std::vector<unsigned char> row = kxw::EncodePatternRow(fields);
    memcpy(row.data(), &count, sizeof count);
    return row;
}

// Every row line after the header is the fields of VT_T bytes; a zero byte cannot occur in them,
// so the text runs whole to its end.
void CheckValidTableText(const World& w, const Outcome& o) {
    const std::string& header = w.ValidHeader();
    if (o.text.empty()) return;
    KXF_CHECK(o.text.compare(0, header.size(), header) == 0, "the text does not start with VT_T's header");
    size_t rest = o.text.size() - header.size();
    const size_t rowLen = w.ValidRowLineLength();
    KXF_CHECK(rest % rowLen == 0, "the text is not whole row lines after the header");
    for (size_t at = header.size(); at + rowLen <= o.text.size(); at += rowLen)
        KXF_CHECK(w.IsValidRowLine(o.text.c_str() + at), "a row line that is not VT_T data");
}

}  // namespace

int FuzzQueryInput(const uint8_t* data, size_t size) {
    World& w = World::Get();
    std::vector<std::string> lines = SplitLines(data, size);
    const std::string& options = lines[0];
    w.SetTraceLevel(TraceLevelFor(options.empty() ? 0 : (uint8_t)options[0]));

    std::vector<std::string> fields;
    size_t i = 1;
    for (; i < lines.size() && lines[i] != "=="; ++i) fields.push_back(lines[i]);
    int32_t count = (int32_t)fields.size();
    if (options.size() > 1 && options[1] != '=') count = (uint8_t)options[1] % 48;
    w.LoadValidPatternRow(EncodeRow(fields, count));

    std::vector<std::string> rows(lines.begin() + (long)(i < lines.size() ? i + 1 : lines.size()), lines.end());
    if (rows.size() > c_MaxRows) rows.resize(c_MaxRows);
    if (rows.size() < 2) rows.resize(2);
    if (rows.size() < 3) rows.push_back("F");
    if (rows[1].empty() && i >= lines.size()) rows[1] = "VT_T";
    std::vector<char> block(rows.size() * KX_PRM_ROW_SIZE, 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        const size_t c_Row = KX_PRM_ROW_SIZE;
        size_t n = rows[r].size() < c_Row ? rows[r].size() : c_Row;
        memcpy(&block[r * KX_PRM_ROW_SIZE], rows[r].data(), n);
    }
    const bool onValidTable = strncmp(&block[KX_PRM_ROW_SIZE], "VT_T", KX_PRM_ROW_SIZE) == 0;

    Outcome o = RunQueryRaw(block, (int)rows.size() - 1);
    CheckOutcome(o, "query input");
    if (onValidTable) {
        // VT_T is defined and its group resolves; its texts are small, so the buffer never grows.
        KXF_CHECK(o.rc >= -7 && o.rc != -1 && o.rc != -6, "VT_T query: result " + std::to_string(o.rc));
        CheckValidTableText(w, o);
    }
    w.TrimLog();
    return 0;
}

}  // namespace kxf
