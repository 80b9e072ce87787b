// kxshm query: a real host of the library. It loads the shared library with dlopen, looks up the
// typed entry points, runs one query and fetches its text on the same thread, and prints the text.
// The result code and its meaning go to standard error.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "KX_SHM0011.h"
#include "KX_SHMCOM.h"
#include "commands.h"
#include "common.h"
#include "text_table.h"

namespace kxshm {
namespace {

// The entry points carry their argument types in their symbols; there are no plain-named aliases.
const char c_LogicSymbol[] = "_Z16KX_SHM0011_logiciPA256_c";
const char c_GetDataSymbol[] = "_Z19KX_SHM0011_getDataNPcl";
typedef int (*LogicFn)(int, char (*)[256]);
typedef long (*GetDataNFn)(char*, long);

struct QueryArgs {
    std::string table, pattern;
    std::vector<std::string> params;
    std::string key, library, log;
    bool raw = false, tsv = false;
};

bool Exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

// The library installed beside the tool (bin/../lib), else the one of the build tree.
std::string DefaultLibrary() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        exe[n] = 0;
        std::string dir(exe);
        dir = dir.substr(0, dir.rfind('/'));
        std::string installed = dir + "/" KXSHM_BIN_TO_LIBDIR "/" KXSHM_LIBRARY_NAME;
        if (Exists(installed)) return installed;
    }
    return KXSHM_BUILD_LIBRARY;
}

// Rows 0 .. 2 + 2n of 256 bytes: row 0 free, 1 table id, 2 pattern, then name and value pairs.
bool BuildBlock(const QueryArgs& a, std::vector<char>* block, int* prmNum, std::string* err) {
    std::vector<std::string> rows = {"kxshm", a.table, a.pattern};
    for (const std::string& p : a.params) {
        size_t eq = p.find('=');
        if (eq == std::string::npos) {
            *err = "parameter " + p + " is not NAME=VALUE";
            return false;
        }
        rows.push_back(p.substr(0, eq));
        rows.push_back(p.substr(eq + 1));
    }
    block->assign(rows.size() * KX_PRM_ROW_SIZE, 0);
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].size() >= (size_t)KX_PRM_ROW_SIZE) {
            *err = "'" + rows[r] + "' is longer than " + std::to_string(KX_PRM_ROW_SIZE - 1) + " bytes";
            return false;
        }
        memcpy(block->data() + r * KX_PRM_ROW_SIZE, rows[r].data(), rows[r].size());
    }
    *prmNum = (int)rows.size() - 1;
    return true;
}

void PrintResult(const QueryArgs& a, const std::string& text) {
    if (a.raw)
        fwrite(text.data(), 1, text.size(), stdout);
    else if (a.tsv)
        PrintTsv(text, stdout);
    else
        PrintAligned(text, stdout);
}

int Report(int rc, const std::string& text) {
    if (rc > 0) {
        size_t lines = 0;
        for (char ch : text) lines += ch == '\n';
        size_t rows = lines ? lines - 1 : 0;
        fprintf(stderr, "kxshm: query: rc=%d (%zu row%s): %s\n", rc, rows, rows == 1 ? "" : "s",
                KX_SHM0011_ResultMeaning(rc));
        return KX_EXIT_OK;
    }
    fprintf(stderr, "kxshm: query: rc=%d: %s\n", rc, KX_SHM0011_ResultMeaning(rc));
    return rc == 0 ? KX_EXIT_NOT_FOUND : KX_EXIT_FAILED;
}

int Run(const QueryArgs& a) {
    std::string err;
    if (!a.key.empty()) {
        key_t key;
        if (!ResolveKey(a.key, &key, &err)) {
            Complain("query", err);
            return KX_EXIT_USAGE;
        }
        setenv("KX_SHM1001_MEMORYID", std::to_string((int)key).c_str(), 1);
    }
    if (!a.log.empty()) setenv("KX_LogFileName", a.log.c_str(), 1);
    std::vector<char> block;
    int prmNum = 0;
    if (!BuildBlock(a, &block, &prmNum, &err)) {
        Complain("query", err);
        return KX_EXIT_USAGE;
    }
    std::string path = a.library.empty() ? DefaultLibrary() : a.library;
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        Complain("query", std::string("cannot load the library: ") + dlerror());
        return KX_EXIT_FAILED;
    }
    LogicFn logic = (LogicFn)dlsym(lib, c_LogicSymbol);
    GetDataNFn getDataN = (GetDataNFn)dlsym(lib, c_GetDataSymbol);
    if (!logic || !getDataN) {
        Complain("query", path + " does not export " + c_LogicSymbol + " and " + c_GetDataSymbol);
        return KX_EXIT_FAILED;
    }
    int rc = logic(prmNum, (char(*)[256])block.data());
    // The bounded fetch: ask the text's length (-1: no slot held), then fetch into exactly that.
    std::string text;
    long lLen = getDataN(nullptr, 0);
    if (lLen >= 0) {
        std::vector<char> buf((size_t)lLen + 1);
        if (getDataN(buf.data(), lLen + 1) == lLen) text.assign(buf.data(), (size_t)lLen);
    }
    if (rc >= 0) PrintResult(a, text);
    fflush(stdout);  // the text before the result line, also when both streams go to one pipe
    return Report(rc, text);
}

}  // namespace

void AddQuery(CLI::App& app, int* status) {
    auto a = std::make_shared<QueryArgs>();
    CLI::App* sub = app.add_subcommand("query", "Run one query through the library: TABLE PATTERN [NAME=VALUE ...]");
    sub->add_option("table", a->table, "Table id")->required();
    sub->add_option("pattern", a->pattern, "Access pattern name, or AllDataOutput / AllDataOutput-back")->required();
    sub->add_option("params", a->params, "Parameters as NAME=VALUE");
    sub->add_option("--key", a->key, "Management key (default: $KX_SHM1001_MEMORYID, else 800000)");
    sub->add_option("--library", a->library, "The library to load (default: the one installed beside kxshm)");
    sub->add_option("--log", a->log, "Log file of the library (sets KX_LogFileName)");
    auto* raw = sub->add_flag("--raw", a->raw, "Print the exact bytes of the result text");
    sub->add_flag("--tsv", a->tsv, "Print tab-separated data as publish reads it")->excludes(raw);
    sub->callback([a, status] { *status = Run(*a); });
}

}  // namespace kxshm
