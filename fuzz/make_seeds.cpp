// Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/ (the files kept in the
// repository were made by it): valid images and one-field damages of them for data_segment, pattern
// rows and parameter blocks for query_input, and texts at the helpers' edges for text_helpers.
//
// Usage: kx_fuzz_seeds <corpus directory>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "KX_SHMCOM.h"
#include "fuzz_world.h"
#include "segment_writer.h"

namespace {

using Bytes = std::vector<unsigned char>;

bool WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    // A missing directory shows up here, since main does not look at the results of its mkdir
    // calls.
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose comes first so that the file is closed even after a short write. Its result counts
    // because buffered bytes may fail to reach the disk only then.
    return fclose(f) == 0 && ok;
}

// Copies by length and not up to a zero byte: many seeds begin with a selector byte of 0.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Overwrites sizeof(T) bytes at ofs, which must lie inside b. Callers name T because it sets the
// width: a plain -3 would be written as an int, not as the long the image holds. memcpy allows any
// alignment.
template <class T>
void Put(Bytes& b, long ofs, T value) {
    memcpy(b.data() + ofs, &value, sizeof value);
}

// ---- data_segment ----

struct ImageSeed {
    std::string name;
    // The whole selector byte, with the block choice in bits 2-3 as well as the trace level. main
    // writes it in front of the image.
    uint8_t trace;
    Bytes image;
};

std::vector<ImageSeed> DataSegmentSeeds() {
    std::vector<ImageSeed> seeds;
    std::string err;
    Bytes image;
    // The layout tells where the builder put each part, so the damages below hit the intended
    // field even when the tables change size.
    kxw::ImageLayout lay;
    if (!kxw::BuildDataImage(kxf::FuzzTables(), &image, &err, &lay)) {
        fprintf(stderr, "make_seeds: %s\n", err.c_str());
        return seeds;
    }
    // Byte 0: trace selector in bits 0-1, blocks s, s + 4, s + 8 for s in bits 2-3.
    for (uint8_t s = 0; s < 4; ++s) {
        // s = 3 gives selector 12, and 15 with the index trace added in the next line.
        seeds.push_back({"valid_b" + std::to_string(s), (uint8_t)(s << 2), image});
        seeds.push_back({"valid_trace9_b" + std::to_string(s), (uint8_t)(s << 2 | 3), image});
    }
    seeds.push_back({"valid_trace4", 2, image});

    // The damages that follow aim at FZ_T, the first table. FZ_U keeps its own definition, though
    // it shares the image and its leading count.
    const kxw::TableLayout& t = lay.tables[0];
    const long def = t.defPos;
    // Each damage is queried with every block (four seeds), at the index trace level.
    auto damaged = [&](const std::string& name, auto change) {
        // Works on a fresh copy, so damages do not add up. All four selectors are needed because
        // each block is run by just one of them.
        Bytes b = image;
        change(b);
        for (uint8_t s = 0; s < 4; ++s) seeds.push_back({name + "_b" + std::to_string(s), (uint8_t)(s << 2 | 3), b});
    };
    // 2^60 entries of 8 bytes or more come to a size that no longer fits in a signed long, so a
    // bounds check that multiplies first would be misled.
    damaged("defnum_huge", [&](Bytes& b) { Put<long>(b, 0, 1L << 60); });
    damaged("defnum_negative", [&](Bytes& b) { Put<long>(b, 0, -3); });
    // Unlike the count above, 2^40 rows of 264 bytes still fit in a long; the product is simply
    // far beyond the face.
    damaged("colnum_huge", [&](Bytes& b) { Put<long>(b, def + offsetof(ST_TblDef, TblColNum), 1L << 40); });
    // 2^20 is 1048576, well past the 65536 bytes of a face.
    damaged("colpos_outside", [&](Bytes& b) { Put<long>(b, def + offsetof(ST_TblDef, TblColPos), 1L << 20); });
    // Turns the first width from 4 into -8, so the widths add up to 14 and not 26: the sum still
    // looks plausible while one column is negative.
    damaged("colsize_negative", [&](Bytes& b) { Put<long>(b, t.colPos + offsetof(ST_ColumnDef, ColumnSize), -8); });
    // With all four widths at 0 a record has no length, the case that matters wherever a row count
    // is found by division. 264 is the distance between column rows.
    damaged("colsize_zero_all", [&](Bytes& b) {
        for (long c = 0; c < 4; ++c) Put<long>(b, t.colPos + c * 264 + offsetof(ST_ColumnDef, ColumnSize), 0);
    });
    // Fills the 256 bytes before the row's last 8 with N, leaving the name no zero byte to end it.
    damaged("colname_unterminated", [&](Bytes& b) { memset(b.data() + t.colPos, 'N', 264 - 8); });
    // The 8 records take 208 bytes; 205 leaves seven whole ones and 23 bytes of an eighth.
    damaged("datalen_partial", [&](Bytes& b) { Put<long>(b, def + offsetof(ST_TblDef, TblDataLen), t.dataLen - 3); });
    damaged("datalen_huge", [&](Bytes& b) { Put<long>(b, def + offsetof(ST_TblDef, TblDataLen), 1L << 62); });
    // Starts exactly one record of 26 bytes before the image.
    damaged("datapos_negative", [&](Bytes& b) { Put<long>(b, def + offsetof(ST_TblDef, TblDataPos), -26); });
    damaged("ptnnum_huge", [&](Bytes& b) { Put<long>(b, def + offsetof(ST_TblDef, TblPtnNum), 1L << 50); });
    // A pattern row begins with a 4-byte count, so starting 2 bytes before the image's end makes
    // even that count run past it.
    damaged("ptnpos_last_byte",
            [&](Bytes& b) { Put<long>(b, def + offsetof(ST_TblDef, TblPtnPos), (long)b.size() - 2); });
    damaged("ptn_count_negative", [&](Bytes& b) { Put<int32_t>(b, t.patterns[0].rowPos, -1); });
    // One more than the 43 fields that the query_input seeds use as the highest count.
    damaged("ptn_count_44", [&](Bytes& b) { Put<int32_t>(b, t.patterns[0].rowPos, 44); });
    damaged("ptn_field_unterminated", [&](Bytes& b) {
        // The pattern area's last bytes run into the data area: no terminator for 800 bytes.
        const kxw::PatternLayout& p = t.patterns.back();
        // Overwrites from the condition (field 2) to the end of the row, including the terminators
        // of the fields after it.
        memset(b.data() + p.fieldPos[2], 'C', (size_t)(p.rowPos + p.rowLen - p.fieldPos[2]));
    });
    damaged("index_start_outside", [&](Bytes& b) {
        const kxw::PatternLayout& p = t.patterns[0];
        // Field 3 is the index start written as 12 digits. Exactly 12 characters are replaced, so
        // the field keeps its terminator and only the value is wrong.
        memcpy(b.data() + p.fieldPos[3], "999999999999", 12);
    });
    damaged("index_rows_one_more", [&](Bytes& b) {
        const kxw::PatternLayout& p = t.patterns[0];
        memcpy(b.data() + p.fieldPos[5], "9", 1);  // 8 rows become 9: the last one is another index's
    });
    damaged("index_recpos_outside", [&](Bytes& b) {
        const kxw::PatternLayout& p = t.patterns[0];
        // An index row ends with a 12-digit record position, and 2 * indexRowLen is where row 1
        // ends. 9999 lies beyond the 208 bytes of data.
        memcpy(b.data() + p.indexPos + 2 * p.indexRowLen - 12, "000000009999", 12);  // row 1: the first A02
    });
    damaged("index_recpos_inside_record", [&](Bytes& b) {
        const kxw::PatternLayout& p = t.patterns[0];
        // Position 5 is inside the data but not at a record start: the 26 bytes read from there
        // begin in the first record's NAME and end in the second record.
        memcpy(b.data() + p.indexPos + 2 * p.indexRowLen - 12, "000000000005", 12);
    });
    damaged("index_unsorted", [&](Bytes& b) {
        const kxw::PatternLayout& p = t.patterns[0];
        // The first key becomes ZZZZ, greater than the keys after it, so a search that relies on
        // ascending order is led astray.
        memset(b.data() + p.indexPos, 'Z', 4);
    });
    damaged("tblno_empty", [&](Bytes& b) { b[(size_t)def] = 0; });
    // Puts a zero byte in the middle of the first code, A01, so the field ends early for code that
    // treats it as a C string.
    damaged("field_with_zero_byte", [&](Bytes& b) { b[(size_t)t.dataPos + 1] = 0; });
    // Eight zero bytes are just the leading count, set to 0: an image that defines no table.
    damaged("empty", [&](Bytes& b) { b.assign(8, 0); });
    // The four column rows of FZ_T alone take 1056 bytes, so 700 always cuts into the definitions.
    // LoadDataImage leaves zeros behind the cut.
    damaged("short", [&](Bytes& b) { b.resize(700); });
    return seeds;
}

// ---- query_input ----

struct TextSeed {
    std::string name;
    std::string text;
};

std::string Lines(const std::vector<std::string>& lines) {
    std::string s;
    // Puts line feeds between lines only. An empty last line therefore shows as a trailing line
    // feed, which is how params_empty passes an empty value.
    for (size_t i = 0; i < lines.size(); ++i) s += lines[i] + (i + 1 < lines.size() ? "\n" : "");
    return s;
}

// The options line: the trace selector byte, then '=' (store as many fields as given) or a count.
std::string Opt(uint8_t trace, char count = '=') { return std::string(1, (char)trace) + count; }

// options, pattern fields, "==", block rows.
std::string QuerySeed(const std::string& options, const std::vector<std::string>& fields,
                      const std::vector<std::string>& block) {
    std::vector<std::string> lines = {options};
    lines.insert(lines.end(), fields.begin(), fields.end());
    lines.push_back("==");
    lines.insert(lines.end(), block.begin(), block.end());
    return Lines(lines);
}

// Builds the same image as the world does. The index positions found here hold there too, because
// the world moves only the pattern area and leaves data and index where the builder put them.
std::vector<TextSeed> QueryInputSeeds() {
    kxw::Table vt = kxf::ValidTable();
    Bytes image;
    std::string err;
    kxw::ImageLayout lay;
    kxw::BuildDataImage({vt}, &image, &err, &lay);
    // Start, row length and row count of each index, as the texts a pattern row holds. Entry 0
    // belongs to V_CODE, 1 to V_CODE_NAME and 2 to V_QTY_NAME.
    std::vector<std::vector<std::string>> idx;
    for (const kxw::PatternLayout& p : lay.tables[0].patterns) {
        // Patterns without an index are skipped, so positions in idx are not positions in the
        // pattern list.
        if (p.indexPos < 0) continue;
        char start[32];
        snprintf(start, sizeof start, "%012ld", p.indexPos);
        idx.push_back({start, std::to_string(p.indexRowLen), std::to_string(p.indexRows)});
    }
    const std::string Z = KX_NO_INDEX_TEXT;
    // Makes a pattern row without an index: name F, the condition, the no-index text, two zeros,
    // then the parameter names.
    auto scan = [&](const std::string& cond, std::vector<std::string> params) {
        std::vector<std::string> f = {"", "F", cond, Z, "0", "0"};
        f.insert(f.end(), params.begin(), params.end());
        return f;
    };
    // Borrows the index of another pattern for any condition, so a seed can pair an index with a
    // condition it was not built for.
    auto indexed = [&](size_t i, const std::string& cond, std::vector<std::string> params) {
        std::vector<std::string> f = {"", "F", cond, idx[i][0], idx[i][1], idx[i][2]};
        f.insert(f.end(), params.begin(), params.end());
        return f;
    };
    std::string terms20, terms21;
    // One loop builds both texts, and they differ only in the last term: CODE != x0 and NAME != x1
    // and so on, up to x19 or x20.
    for (int i = 0; i < 21; ++i) {
        std::string term = std::string(i % 2 ? "NAME" : "CODE") + " != x" + std::to_string(i);
        if (i < 20) terms20 += (i ? " and " : "") + term;
        terms21 += (i ? " and " : "") + term;
    }
    // Six fixed fields, one parameter and an empty field make 8; the loop below adds 35 more to
    // reach 43.
    std::vector<std::string> fields43 = scan("CODE = ?", {"code"});
    fields43.push_back("");
    while (fields43.size() < 43) fields43.push_back("unused");
    std::vector<std::string> fields44 = fields43;
    fields44.push_back("one too many");

    std::vector<TextSeed> s;
    s.push_back({"scan_code", QuerySeed(Opt(0), scan("CODE = ?", {"code"}), {"", "VT_T", "F", "code", "A01"})});
    // The block gives hi before lo while the pattern lists lo first, so values must be matched by
    // name and not by position.
    s.push_back({"scan_range", QuerySeed(Opt(3), scan("PRICE@ >= ? and PRICE@ <= ?", {"lo", "hi"}),
                                         {"", "VT_T", "F", "hi", "250.5", "lo", "-7"})});
    s.push_back({"scan_or", QuerySeed(Opt(0), scan("NAME = ? or NOTE = ?", {"name", "note"}),
                                      {"", "VT_T", "F", "name", "INK", "note", "red"})});
    // B03 is the code of exactly one row, row 11.
    s.push_back({"index_code", QuerySeed(Opt(3), indexed(0, "CODE = ?", {"code"}), {"", "VT_T", "F", "code", "B03"})});
    s.push_back({"index_two_keys", QuerySeed(Opt(3), indexed(1, "CODE = ? and NAME = ?", {"code", "name"}),
                                             {"", "VT_T", "F", "code", "C04", "name", "PEN"})});
    s.push_back({"index_verify", QuerySeed(Opt(3), indexed(2, "QTY@ > ? and NAME = ?", {"qty", "name"}),
                                           {"", "VT_T", "F", "qty", "3", "name", "INK"})});
    // The term on the index's key column comes second, after a term the index cannot answer.
    s.push_back({"index_key_last", QuerySeed(Opt(3), indexed(0, "NAME > ? and CODE = ?", {"name", "code"}),
                                             {"", "VT_T", "F", "name", "A", "code", "A00"})});
    // The index is keyed for CODE = ?, but the condition has no equality term to look up in it.
    s.push_back({"index_no_key", QuerySeed(Opt(0), indexed(0, "CODE > ?", {"code"}), {"", "VT_T", "F", "code", "A"})});
    s.push_back({"terms_20", QuerySeed(Opt(0), scan(terms20, {}), {"", "VT_T", "F"})});
    s.push_back({"terms_21", QuerySeed(Opt(0), scan(terms21, {}), {"", "VT_T", "F"})});
    s.push_back(
        {"token_long", QuerySeed(Opt(0), scan(std::string(300, 'N') + " = ?", {"n"}), {"", "VT_T", "F", "n", "x"})});
    s.push_back({"operator_long", QuerySeed(Opt(0), scan("CODE ===== ?", {"c"}), {"", "VT_T", "F", "c", "x"})});
    s.push_back({"fields_43", QuerySeed(Opt(0), fields43, {"", "VT_T", "F", "code", "A01"})});
    s.push_back({"fields_44", QuerySeed(Opt(0), fields44, {"", "VT_T", "F", "code", "A01"})});
    s.push_back({"field_800", QuerySeed(Opt(0), scan("CODE = ?", {"code", std::string(800, 'p')}),
                                        {"", "VT_T", "F", "code", "A01"})});
    // The character / has the code 47, so the row claims 47 fields while only seven are given.
    s.push_back({"count_47", QuerySeed(Opt(0, '/'), scan("CODE = ?", {"code"}), {"", "VT_T", "F", "code", "A01"})});
    // The connective is in capitals, unlike the lower-case "and" of the other conditions.
    s.push_back({"bad_connective", QuerySeed(Opt(0), scan("CODE != ? AND NAME = ?", {"c", "n"}),
                                             {"", "VT_T", "F", "c", "A01", "n", "PEN"})});
    s.push_back({"numeric_literals", QuerySeed(Opt(3), scan("PRICE@ > 1e1 and QTY@ < 0x8 and PRICE@@ != ?", {"p"}),
                                               {"", "VT_T", "F", "p", "100"})});
    s.push_back({"numeric_bad_literal", QuerySeed(Opt(0), scan("PRICE@ > abc", {}), {"", "VT_T", "F"})});
    // The blank after 12 is intended: the value begins as a number but does not end as one.
    s.push_back({"numeric_bad_value", QuerySeed(Opt(0), scan("PRICE@ > ?", {"p"}), {"", "VT_T", "F", "p", "12 "})});
    s.push_back({"no_column", QuerySeed(Opt(0), scan("NOPE = ?", {"p"}), {"", "VT_T", "F", "p", "1"})});
    s.push_back({"at_name", QuerySeed(Opt(0), scan("@X = ? and CODE = ?", {"p"}), {"", "VT_T", "F", "p", "1"})});
    s.push_back({"blanks", QuerySeed(Opt(0), scan(" CODE  =  ?  ", {"p"}), {"", "VT_T", "F", "p", "1"})});
    s.push_back({"params_missing",
                 QuerySeed(Opt(0), scan("CODE = ? and NAME = ?", {"c", "n"}), {"", "VT_T", "F", "c", "A01"})});
    // The name c occurs twice in both pattern and block, and one of its values is itself a
    // question mark, the same text as a placeholder.
    s.push_back({"params_question", QuerySeed(Opt(0), scan("CODE = ? or NAME = ?", {"c", "c", "n"}),
                                              {"", "VT_T", "F", "c", "?", "n", "INK", "c", "A02"})});
    s.push_back({"params_empty", QuerySeed(Opt(0), scan("CODE = ?", {"c"}), {"", "VT_T", "F", "c", ""})});
    // Six rows make the last row number 5, which leaves a parameter name without a value row.
    s.push_back({"prmnum_odd", QuerySeed(Opt(0), scan("CODE = ?", {"c"}), {"", "VT_T", "F", "c", "A01", "dangling"})});
    // Texts of 256 and 300 bytes fill a row completely, leaving no room for a terminator.
    s.push_back({"rows_unterminated",
                 QuerySeed(Opt(0), scan("NOTE = ?", {std::string(300, 'k')}),
                           {std::string(256, 'r'), "VT_T", "F", std::string(256, 'k'), std::string(300, 'v')})});
    // With no pattern fields before the separator, this and the next four seeds rely on what the
    // world publishes.
    s.push_back({"all_rows", QuerySeed(Opt(2), {}, {"row zero", "VT_T", "AllDataOutput"})});
    s.push_back({"all_rows_back", QuerySeed(Opt(3), {}, {"", "VT_T", "AllDataOutput-back", "x", "y"})});
    s.push_back({"fixed_pattern", QuerySeed(Opt(3), {}, {"", "VT_T", "V_RANGE", "lo", "0", "hi", "1e9"})});
    // NG_T is in the directory but its group is not in the list, whereas XX_T in the next seed is
    // not in the directory at all.
    s.push_back({"group_missing", QuerySeed(Opt(0), {}, {"", "NG_T", "F"})});
    s.push_back({"table_unknown", QuerySeed(Opt(0), {}, {"", "XX_T", "F"})});
    s.push_back({"no_separator", Lines({"", "", "F", "CODE = ?", Z, "0", "0"})});
    return s;
}

// ---- text_helpers ----

std::string Helper(uint8_t selector, uint8_t arg, const std::string& text) {
    return std::string(1, (char)selector) + std::string(1, (char)arg) + text;
}

// The low two bits of the first byte choose the helper: 0 splitting, 1 environment names, 2 time
// patterns, 3 trimming. For time the second byte is the buffer size: 12:34:56.123456 has 15
// characters, so 16 just holds it with its terminator and 15 does not.
std::vector<TextSeed> TextHelperSeeds() {
    // Sixty opening brackets meet seventy closing ones in tok_deep, so it tests both deep nesting
    // and ten closings too many.
    const std::string deep(60, '(');
    return {
        {"tok_sections", Helper(0, 1, ",a,'b,c',(d,e),f")},
        {"tok_no_squote", Helper(2 << 2, 1, ",a,'b,c'")},
        {"tok_no_paren", Helper(4 << 2, 1, ",(d,e),f")},
        {"tok_empty_fields", Helper(0, 1, ",,,a,,b")},
        {"tok_trailing_sep", Helper(0, 1, ",a,")},
        {"tok_unmatched_close", Helper(0, 1, ",a)b,c))")},
        {"tok_open_section", Helper(0, 1, ",(a,b")},
        {"tok_deep", Helper(0, 1, "," + deep + "x,y" + std::string(70, ')') + ",z")},
        {"tok_quote_in_paren", Helper(0, 2, ", ('a,b)' c), d\"e")},
        {"tok_only_seps", Helper(0, 2, " ,  , ")},
        {"env_forms", Helper(1, 200, "$KXF_A/log/$(KXF_A)_x/$KXF_NOPE/x$KXF_DOLLAR")},
        {"env_unclosed", Helper(1, 60, "a$(KXF_A$(b")},
        {"env_long_value", Helper(0x81, 255, "$(KXF_LONG)$(KXF_LONG)")},
        {"env_long_name", Helper(1, 100, "$(KXF_" + std::string(300, 'N') + ")/x")},
        {"env_small_buffer", Helper(1, 3, "$(KXF_A)")},
        {"env_size_one", Helper(1, 1, "abc")},
        {"env_size_zero", Helper(1, 0, "abc")},
        {"time_stamp", Helper(2, 30, "%Y/%m/%d %H:%M:%S.%U")},
        {"time_exact", Helper(2, 16, "%H:%M:%S.%U")},
        {"time_short", Helper(2, 15, "%H:%M:%S.%U")},
        {"time_letters", Helper(2, 4, "%P%p")},
        {"time_letters_tight", Helper(2, 2, "%P")},
        {"time_unknown", Helper(2, 20, "a%Qb%j%%%y%h%u")},
        {"time_trailing_percent", Helper(2, 20, "x%")},
        {"time_zero", Helper(2, 0, "%Y")},
        {"trim_both", Helper(3, 0, "  ab  ")},
        {"trim_blanks", Helper(3, 0, "     ")},
        {"trim_empty", Helper(3, 0, "")},
        {"trim_tabs", Helper(3, 0, "\tab\t ")},
    };
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: kx_fuzz_seeds <corpus directory>\n");
        return 2;
    }
    const std::string root = argv[1];
    int failures = 0;
    auto write = [&](const std::string& target, const std::string& name, const Bytes& bytes) {
        std::string dir = root + "/" + target;
        // Results are ignored because the directories usually exist already. mkdir makes one level
        // at a time, so root comes before its subdirectory, and the parent of root must exist.
        mkdir(root.c_str(), 0777);
        mkdir(dir.c_str(), 0777);
        if (!WriteFile(dir + "/seed_" + name, bytes)) {
            fprintf(stderr, "kx_fuzz_seeds: cannot write %s/seed_%s\n", dir.c_str(), name.c_str());
            // A failed file does not stop the run; the others are still written and the exit
            // status becomes 1.
            ++failures;
        }
    };
    for (const ImageSeed& s : DataSegmentSeeds()) {
        // An input is the selector byte followed directly by the image, with no length field.
        Bytes b(1, s.trace);
        b.insert(b.end(), s.image.begin(), s.image.end());
        write("data_segment", s.name, b);
    }
    // These texts already start with their selector bytes, put there by Opt and Helper, so they
    // are written as they are.
    for (const TextSeed& s : QueryInputSeeds()) write("query_input", s.name, Text(s.text));
    for (const TextSeed& s : TextHelperSeeds()) write("text_helpers", s.name, Text(s.text));
    return failures ? 1 : 0;
}
