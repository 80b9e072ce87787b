// Advice for kxshm query, from the management segment and the face the query read. The library's
// rules are followed as it applies them: the current directory face, the first group of a name,
// the group's current face (the other one for AllDataOutput-back), the first definition of the
// table id, the first pattern of the name, and each pattern parameter bound to the first pair of
// its name and to the next open placeholder.
#include "query_advice.h"

#include <set>

#include "KX_SHM0011.h"
#include "KX_SHMCOM.h"
#include "common.h"
#include "core/number_text.h"
#include "face_check.h"
#include "mng_view.h"

namespace kxshm {
namespace {

// AdviseFace compares the requested pattern with these two names before it searches the table's
// own patterns, so a stored pattern of the same name is not reached.
const char c_AllRows[] = "AllDataOutput";
const char c_AllRowsBack[] = "AllDataOutput-back";

std::string List(const std::vector<std::string>& names, const char* none) {
    if (names.empty()) return none;
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

std::string Takes(const PatternInfo& p) {
    return p.params.empty() ? "it takes no parameters" : "it takes " + List(p.params, "");
}

// The result points into r.pairs, so it holds only while r stays unchanged. Null means the name
// was not given; a pair with an empty value is still returned, which lets AdviseParameters word
// the two cases differently.
const std::pair<std::string, std::string>* FirstPair(const QueryRequest& r, const std::string& name) {
    for (const auto& kv : r.pairs)
        if (kv.first == name) return &kv;
    return nullptr;
}

// Pairs that bind to nothing: names the pattern lacks, and repeats of a name (the first is used).
void WarnUnused(const QueryRequest& r, const std::string& what, const std::vector<std::string>& params,
                const std::string& takes, QueryAdvice* a) {
    // With params {a} and pairs a=1, a=2, b=3, the first passes, a=2 is reported as a repeat and
    // b=3 as not used. An empty params list reports every pair.
    std::set<std::string> wanted(params.begin(), params.end()), seen;
    for (const auto& kv : r.pairs) {
        std::string pair = kv.first + "=" + kv.second;
        if (!wanted.count(kv.first))
            a->warnings.push_back(what + " does not use " + pair + "; " + takes);
        else if (!seen.insert(kv.first).second)
            a->warnings.push_back(pair + " is not used: only the first " + kv.first + "= counts");
    }
}

// The column a parameter's value is compared with, when the comparison is numeric ("COL@").
// Parameter i takes the i-th "?" placeholder of the condition.
std::string NumericColumnOf(const PatternInfo& p, size_t param) {
    std::vector<std::string> tokens;
    std::string cur;
    // The added blank ends the last token, which would otherwise stay in cur. Two blanks in a row
    // give an empty token and so shift the positions counted below.
    for (char ch : p.condition + " ") {
        if (ch == ' ') {
            tokens.push_back(cur);
            cur.clear();
        } else {
            cur += ch;
        }
    }
    size_t open = 0;
    // A term takes four tokens: column at t, value at t + 2, connective at t + 3. The last term
    // has no connective, so only t + 2 must exist.
    for (size_t t = 0; t + 2 < tokens.size(); t += 4) {
        if (tokens[t + 2] != "?") continue;
        // Only "?" terms advance open, so terms with a literal do not shift the numbering. In "A =
        // 5 and N@ > ?" parameter 0 skips the first term and gives column N.
        if (open++ != param) continue;
        size_t at = tokens[t].find('@');
        return at == std::string::npos ? "" : tokens[t].substr(0, at);
    }
    return "";
}

// Turns rc into the first cause found, in the pattern's parameter order. Status becomes a usage
// error only where the caller's arguments are to blame; faults of the stored pattern leave it as
// it was.
void AdviseParameters(const QueryRequest& r, int rc, const std::string& where, const PatternInfo& p, QueryAdvice* a) {
    if (rc == KX_RC_BAD_PARAM) {
        for (const std::string& name : p.params) {
            const auto* kv = FirstPair(r, name);
            if (!kv) {
                a->errors.push_back(where + " needs parameter " + name + " (" + Takes(p) + "); give it as " + name +
                                    "=VALUE");
                a->status = KX_EXIT_USAGE;
                return;
            }
            if (kv->second.empty()) {
                a->errors.push_back("parameter " + name + " has an empty value, which " + where + " refuses");
                a->status = KX_EXIT_USAGE;
                return;
            }
        }
        // Reached when each named parameter has a non-empty value, so the request is ruled out and
        // the pattern itself is blamed.
        a->errors.push_back(where + " names more parameters than its condition has placeholders (" + p.condition +
                            "); run 'kxshm check'");
    } else if (rc == KX_RC_NOT_NUMBER) {
        // The index i serves twice: as the place in p.params and as the number of the "?" that
        // parameter fills.
        for (size_t i = 0; i < p.params.size(); ++i) {
            const auto* kv = FirstPair(r, p.params[i]);
            std::string column = NumericColumnOf(p, i);
            long double v;
            if (!kv || column.empty() || to_long_double(kv->second.c_str(), &v) == 0) continue;
            a->errors.push_back("parameter " + kv->first + "=" + kv->second + " is not a number; " + where +
                                " compares it with column " + column + " as a number");
            a->status = KX_EXIT_USAGE;
            return;
        }
        // No single parameter could be singled out, so the whole condition is quoted instead.
        a->errors.push_back(where + " compares a parameter as a number (" + p.condition + "); give a number");
        a->status = KX_EXIT_USAGE;
    } else if (rc == KX_RC_BAD_CONNECTIVE) {
        a->errors.push_back(where + " joins its terms with something other than and / or (" + p.condition +
                            "); run 'kxshm check'");
    }
}

void AdviseFace(const QueryRequest& r, int rc, const GroupRecord& g, QueryAdvice* a) {
    bool back = r.pattern == c_AllRowsBack;
    // Flag 1 reads face A and flag 2 face B, and back swaps them: flag 2 with back gives (false !=
    // true), so 0, face A. A flag other than 1 counts as 2 here, so AdviseQuery returns on
    // KX_RC_BAD_FLAG before this call.
    int f = (g.flag == 1) != back ? 0 : 1;
    char faceName = f == 0 ? 'A' : 'B';
    KeyedSegment s;
    bool missing = false;
    std::string err;
    if (!s.Open(f == 0 ? g.keyA : g.keyB, &missing, &err) || !s.Attach(false, &err)) return;
    FaceInfo face;
    std::vector<std::string> faults;
    ReadFace(kxq::SegmentView{s.data(), s.size()}, &face, &faults);
    const TableInfo* t = nullptr;
    for (const TableInfo& ti : face.tables) {
        if (ti.Id() != r.table) continue;
        t = &ti;
        break;
    }
    std::string faceWhere = std::string("face ") + faceName + " of group " + g.name;
    // A first definition with an empty No() counts as no definition; a later one with the same id
    // is not tried.
    if (!t || t->No().empty()) {
        if (rc == KX_RC_BAD_TABLE)
            a->errors.push_back(
                "table " + r.table + " is not defined in " + faceWhere +
                (back ? ", the face that is not current, which AllDataOutput-back reads" : "; run 'kxshm check'"));
        return;
    }
    // There is no return here, so unused pairs are still reported along with the malformed data.
    if (rc == KX_RC_BAD_STORED)
        a->errors.push_back("the stored data of table " + r.table + " in " + faceWhere +
                            " is malformed; run 'kxshm check' for the details");
    if (r.pattern == c_AllRows || back) {
        WarnUnused(r, r.pattern, {}, "it takes no parameters", a);
        return;
    }
    // A match returns from inside the loop, so past it names holds the table's full pattern list
    // for the message.
    std::vector<std::string> names;
    for (const PatternInfo& p : t->patterns) {
        names.push_back(p.name);
        if (p.name != r.pattern) continue;
        std::string where = "pattern " + p.name + " of table " + r.table;
        WarnUnused(r, where, p.params, Takes(p), a);
        AdviseParameters(r, rc, where, p, a);
        return;
    }
    if (rc == KX_RC_BAD_PATTERN) {
        a->errors.push_back("table " + r.table + " has no pattern " + r.pattern + "; its patterns are " +
                            List(names, "none") + ", and " + c_AllRows + " / " + c_AllRowsBack + " give every record");
        a->status = KX_EXIT_USAGE;
    }
}

// KX_RC_ATTACH does not tell which face failed, so both are tried and each failing one is reported
// with its own reason.
void AdviseGroupFaces(const GroupRecord& g, QueryAdvice* a) {
    for (int f = 0; f < 2; ++f) {
        KeyedSegment s;
        bool missing = false;
        std::string err;
        if (s.Open(f == 0 ? g.keyA : g.keyB, &missing, &err) && s.Attach(false, &err)) continue;
        a->errors.push_back(std::string("face ") + (f == 0 ? "A" : "B") + " of group " + g.name + ": " + err +
                            "; republish the group or run 'kxshm check'");
    }
}

}  // namespace

// Follows the query's path again: management segment, directory, group, face. Each error needs a
// matching rc, so the state of the segments alone adds none; warnings about unused pairs come with
// any rc that gets as far as the face.
QueryAdvice AdviseQuery(const QueryRequest& r, int rc) {
    QueryAdvice a;
    KeyedSegment mng;
    bool missing = false;
    std::string err;
    if (!mng.Open(r.key, &missing, &err)) {
        // Only an absent segment earns this advice. Another failure to open it returns an empty
        // advice, since "nothing is published" would then be untrue.
        if (missing && (rc == KX_RC_ATTACH || rc == KX_RC_INIT_FAILED)) {
            a.errors.push_back("nothing is published under key " + KeyText(r.key) +
                               "; publish with 'kxshm publish MANIFEST', or name the key with --key or "
                               "KX_SHM1001_MEMORYID");
            a.status = KX_EXIT_NOT_FOUND;
        }
        return a;
    }
    MngInfo info;
    if (!mng.Attach(false, &err) || !ReadManagement(kxq::SegmentView{mng.data(), mng.size()}, &info, &err)) return a;
    const std::vector<DirectoryEntry>& dir = info.FaceACurrent() ? info.faceA : info.faceB;
    const DirectoryEntry* entry = nullptr;
    std::vector<std::string> tables;
    // The loop runs on after a match because tables must list the whole directory for the message
    // below; the !entry test keeps the first match. Entry points into info, which must outlive it.
    for (const DirectoryEntry& e : dir) {
        tables.push_back(e.tblId);
        if (!entry && e.tblId == r.table) entry = &e;
    }
    if (!entry) {
        if (rc == KX_RC_NO_TABLE) {
            a.errors.push_back("table " + r.table + " is not in the table directory under key " + KeyText(r.key) +
                               "; its tables are " + List(tables, "none"));
            a.status = KX_EXIT_USAGE;
        }
        return a;
    }
    const GroupRecord* g = info.Group(entry->group);
    if (!g) {
        if (rc == KX_RC_NO_GROUP)
            a.errors.push_back("the directory puts table " + r.table + " in group " + entry->group +
                               ", which the group list lacks; run 'kxshm check'");
        return a;
    }
    if (rc == KX_RC_BAD_FLAG) {
        a.errors.push_back("group " + g->name + " has face flag " + std::to_string(g->flag) +
                           ", neither 1 nor 2; republish it or run 'kxshm check'");
        return a;
    }
    // Handled before AdviseFace, which returns silently when its face cannot be opened or
    // attached.
    if (rc == KX_RC_ATTACH) {
        AdviseGroupFaces(*g, &a);
        return a;
    }
    AdviseFace(r, rc, *g, &a);
    return a;
}

}  // namespace kxshm
