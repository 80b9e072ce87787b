// Condition checks of the manifest's access patterns. The terms are cut by the writer's mirror of
// the library's parser, so a condition is judged exactly as a query will read it.
#include "pattern_rules.h"

#include <string.h>

#include "KX_SHMCOM.h"
#include "core/number_text.h"

namespace kxshm {
namespace {

const char* const c_Operators[] = {"=", "<", "<=", ">", ">=", "!="};

// Compares the whole token, so "=<" or "==" is not accepted because it begins with a known
// operator.
bool KnownOperator(const std::string& op) {
    for (const char* o : c_Operators)
        if (op == o) return true;
    return false;
}

// Cuts at each single blank and keeps empty pieces, so stray blanks can be reported: "A  = 1"
// gives "A", "", "=", "1". The loop runs one step past the end to push the last token, so an empty
// text gives one empty token.
std::vector<std::string> Tokens(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != ' ') continue;
        out.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    return out;
}

// Takes the first column of that name; -1 means there is none.
int ColumnOf(const kxw::Table& t, const std::string& name) {
    for (size_t c = 0; c < t.columns.size(); ++c)
        if (t.columns[c].name == name) return (int)c;
    return -1;
}

// The shape: name operator value, then connective name operator value for every further term,
// single blanks between tokens. False (with a problem) when the text does not have it.
bool CheckShape(const std::string& cond, const SourcePos& at, Problems* problems) {
    if (cond.empty()) {
        problems->Add(at, "condition is empty; it would match no record (AllDataOutput returns every record)");
        return false;
    }
    std::vector<std::string> tokens = Tokens(cond);
    for (size_t t = 0; t < tokens.size(); ++t) {
        if (tokens[t].empty()) {
            problems->Add(at, "condition has an empty token " + std::to_string(t + 1) +
                                  " (separate tokens by single blanks, none at either end)");
            return false;
        }
    }
    // A term takes three tokens and each connective one more, so n terms make 4n - 1 tokens: 3
    // tokens give 6 / 4 = 1 term and 7 give 10 / 4 = 2. An incomplete further term counts too, as
    // 5 tokens give 2.
    size_t terms = (tokens.size() + 3) / 4;
    if (terms > (size_t)KX_TERM_MAX) {
        problems->Add(at, "condition of " + std::to_string(terms) + " terms; the library reads at most " +
                              std::to_string(KX_TERM_MAX));
        return false;
    }
    // Complete conditions have 3, 7, 11 and so on tokens, which all leave 3. "A = 1 and" has 4
    // tokens, leaves 0 and is refused.
    if (tokens.size() % 4 != 3) {
        problems->Add(at, "condition must read NAME OPERATOR VALUE, joined by and/or; it ends after token " +
                              std::to_string(tokens.size()) + " (" + tokens.back() + ")");
        return false;
    }
    return true;
}

// One term: its column, operator, value and connective. Marks numeric columns.
void CheckTerm(ManifestTable* t, const kxw::Term& term, const std::string& nameToken, const SourcePos& at,
               Problems* problems) {
    // The numeric marker is one '@' at the end of the name, and term.left is the name without it.
    // "PRICE@" is one byte longer than "PRICE" and passes; "PRICE@x" is two longer and is
    // reported.
    if (term.numeric && nameToken.size() != term.left.size() + 1)
        problems->Add(at, "text after '@' in " + nameToken + "; write the numeric marker as " + term.left + "@");
    // The limit is one byte below KX_TERM_TEXT_SIZE, which leaves room for a terminating NUL.
    if (term.left.size() >= KX_TERM_TEXT_SIZE || term.right.size() >= KX_TERM_TEXT_SIZE)
        problems->Add(at, "name or value of term " + term.left + " is longer than " +
                              std::to_string(KX_TERM_TEXT_SIZE - 1) + " bytes");
    int col = ColumnOf(t->table, term.left);
    if (col < 0) {
        problems->Add(at, "condition names column " + term.left + ", which table " + t->table.tblId + " does not have");
        // Without a column there is no index for t->numeric below, so the rest of the term is not
        // checked.
        return;
    }
    if (!KnownOperator(term.hikaku))
        problems->Add(at, "operator " + term.hikaku + " of term " + term.left + " is not one of = < <= > >= !=");
    if (!term.numeric) return;
    // The flag is set whatever the value is, even a placeholder, because the comparison reads the
    // column's data as numbers in either case.
    t->numeric[col] = true;
    long double ld;
    // A "?" gets its value when the query runs, so only a literal can be judged here.
    if (term.right != "?" && to_long_double(term.right.c_str(), &ld) != 0)
        problems->Add(at, "value " + term.right + " of numeric term " + term.left + " is not a number");
}

// The connectives: "and" or "or" after every term but the last, one kind for the whole condition,
// since the library chains all terms by the first term's connective.
bool CheckConnectives(const std::vector<kxw::Term>& terms, const SourcePos& at, Problems* problems) {
    // The bound j + 1 leaves out the last term, which has no connective after it; a single term
    // passes with no test.
    for (size_t j = 0; j + 1 < terms.size(); ++j) {
        const std::string& k = terms[j].ketugo;
        if (k != "and" && k != "or") {
            problems->Add(at, "connective " + k + " is neither and nor or");
            return false;
        }
        // In "A = 1 and B = 2 or C = 3" the second connective differs from the first and is
        // refused, since the "or" would be read as "and".
        if (k != terms[0].ketugo) {
            problems->Add(at, "condition mixes and and or; the library chains every term by the first connective (" +
                                  terms[0].ketugo + ")");
            return false;
        }
    }
    return true;
}

void CheckIndex(ManifestTable* t, const kxw::Pattern& p, const std::vector<kxw::Term>& terms, const SourcePos& at,
                Problems* problems) {
    // A single term has nothing to chain, so the connective matters only from two terms on.
    if (terms.size() > 1 && terms[0].ketugo == "or") {
        problems->Add(at,
                      "pattern " + p.name + " has an index, which matches every key term; an or chain cannot use one");
        return;
    }
    kxw::KeyLayout keys;
    std::string err;
    if (!kxw::ComputeKeyLayout(t->table.columns, terms, &keys, &err)) {
        problems->Add(at, "index of pattern " + p.name + ": " + err +
                              "; the library finds key term j after the widths of column entries at the earlier "
                              "key terms' positions");
        return;
    }
    // Flags are only added, never cleared, so a column used as a key by one pattern stays a key
    // column whatever the table's other patterns do.
    for (int col : keys.column) t->keyColumn[col] = true;
}

// The shape is checked first because the later steps rely on it: ParseCondition gets a well-formed
// text, and each term has its name token.
void CheckPattern(ManifestTable* t, const kxw::Pattern& p, const SourcePos& at, Problems* problems) {
    if (!CheckShape(p.condition, at, problems)) return;
    std::vector<kxw::Term> terms = kxw::ParseCondition(p.condition);
    std::vector<std::string> tokens = Tokens(p.condition);
    size_t before = problems->items().size();
    // Each term with its connective spans four tokens, so term j has its name at token 4 * j: term
    // 1 of "A = 1 and B@ > 2" starts at token 4, "B@". The raw token is passed because the parsed
    // name has lost its '@'.
    for (size_t j = 0; j < terms.size(); ++j) CheckTerm(t, terms[j], tokens[4 * j], at, problems);
    if (!CheckConnectives(terms, at, problems)) return;
    // Placeholders and parameter names must agree in number: "A = ? and B > ?" needs two names.
    size_t placeholders = 0;
    for (const kxw::Term& term : terms) placeholders += term.right == "?";
    if (placeholders != p.params.size())
        problems->Add(at, "condition has " + std::to_string(placeholders) + " placeholders (?) but pattern " + p.name +
                              " names " + std::to_string(p.params.size()) + " parameters");
    if (p.indexed && problems->items().size() == before) CheckIndex(t, p, terms, at, problems);
}

}  // namespace

// Expects patternAt to run parallel to the patterns, and numeric and keyColumn to be sized to the
// columns already, since the checks index them directly. A pattern with problems does not stop the
// ones after it.
void CheckPatterns(ManifestTable* t, Problems* problems) {
    for (size_t i = 0; i < t->table.patterns.size(); ++i)
        CheckPattern(t, t->table.patterns[i], t->patternAt[i], problems);
}

}  // namespace kxshm
