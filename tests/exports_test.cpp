// The built library exports exactly its documented symbols, under their typed C++ names, and no
// plain-named alias of the entry points. Loaded with dlopen, as a host loads it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <set>
#include <string>

namespace {

const char* const c_Documented[] = {
    "KX_SHM0011_logic(int, char (*) [256])",
    "KX_SHM0011_getData(char*)",
    "KX_SHM0011_getDataN(char*, long)",
    "isNumber(char const*)",
    "getLocalTimeString(char*, unsigned long, char const*)",
    "ExpandEnvironmentStrings(char const*, char*, int)",
    "getEnvString(char*, char const*, char const*, int)",
    "getEnvLong(char const*, long)",
    "initLock(int)",
    "startLock(int)",
    "endLock(int)",
    "strtokEX(char**, char const*, int)",
    "strTrim(char*)",
    "strLTrim(char*)",
    "KX_MsgOut(char const*, long, char const*, ...)",
    "KX_MsgOut_SetTraceLevel(long)",
    "shmAcPtMng",
    "shmAcPtPtr_A",
    "shmAcPtPtr_B",
    "mutex",
    "mutexCount",
    "g_lTraceLevel",
    "g_iTraceCount",
    "g_iProcessId",
};

// Demangled names of the library's defined dynamic symbols.
std::set<std::string> DefinedDynamicSymbols() {
    std::set<std::string> names;
    std::string cmd = std::string("nm -D --defined-only -C --format=posix '") + KX_LIBRARY_PATH + "'";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return names;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        // posix format: "<name> <type> <value> [<size>]"; the name may itself contain blanks.
        size_t end = s.find_last_not_of("\n");
        s = s.substr(0, end + 1);
        size_t typePos = std::string::npos;
        for (size_t i = s.size(); i-- > 0;) {
            if (s[i] == ' ' && i + 2 < s.size() && s[i + 2] == ' ' && isalpha((unsigned char)s[i + 1])) {
                typePos = i;
                break;
            }
        }
        if (typePos != std::string::npos) names.insert(s.substr(0, typePos));
    }
    pclose(p);
    return names;
}

TEST(Exports, OnlyDocumentedSymbolsAndTheClass) {
    std::set<std::string> names = DefinedDynamicSymbols();
    ASSERT_FALSE(names.empty());
    for (const char* c : c_Documented) EXPECT_EQ(names.count(c), 1u) << "missing export: " << c;
    for (const std::string& n : names) {
        bool bDocumented = false;
        for (const char* c : c_Documented) bDocumented |= n == c;
        bool bClass = n.rfind("CLSSharedMemory::", 0) == 0;
        // A sanitizer build adds its own instrumentation symbols; they are not part of the library.
        bool bSanitizer = n.rfind("__odr_asan", 0) == 0 || n.rfind("__asan", 0) == 0 || n.rfind("__tsan", 0) == 0;
        EXPECT_TRUE(bDocumented || bClass || bSanitizer) << "undocumented export: " << n;
    }
}

TEST(Exports, TypedEntryPointsResolveAndPlainNamesDoNot) {
    void* h = dlopen(KX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    EXPECT_NE(dlsym(h, "_Z16KX_SHM0011_logiciPA256_c"), nullptr);
    EXPECT_NE(dlsym(h, "_Z18KX_SHM0011_getDataPc"), nullptr);
    EXPECT_NE(dlsym(h, "_Z19KX_SHM0011_getDataNPcl"), nullptr);
    EXPECT_EQ(dlsym(h, "KX_SHM0011_logic"), nullptr);
    EXPECT_EQ(dlsym(h, "KX_SHM0011_getData"), nullptr);
    EXPECT_EQ(dlsym(h, "KX_SHM0011_getDataN"), nullptr);
    EXPECT_NE(dlsym(h, "_ZN15CLSSharedMemory16OpenSheredMemoryEi"), nullptr);
    EXPECT_EQ(dlsym(h, "to_long_double"), nullptr);
    dlclose(h);
}

}  // namespace
