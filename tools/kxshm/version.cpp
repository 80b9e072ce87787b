// kxshm --version: the tool's version (from the header it was built with) and the version of the
// library it loads for queries, read from that library's soname and file name.
#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <string>

#include "KX_SHM0011.h"
#include "commands.h"
#include "common.h"
#include "library_file.h"

namespace kxshm {
namespace {

#define KXSHM_STR2(x) #x
#define KXSHM_STR(x) KXSHM_STR2(x)
const char c_ToolVersion[] =
    KXSHM_STR(KX_SHM0011_VERSION_MAJOR) "." KXSHM_STR(KX_SHM0011_VERSION_MINOR) "." KXSHM_STR(KX_SHM0011_VERSION_PATCH);

std::string VersionText(int* status) {
    std::string text = std::string("kxshm ") + c_ToolVersion + "\n";
    std::string path = DefaultLibrary();
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        *status = KX_EXIT_FAILED;
        return text + "library: cannot load " + path + ": " + dlerror();
    }
    LibraryIdentity id;
    std::string err;
    if (!IdentifyLibrary(lib, &id, &err)) {
        *status = KX_EXIT_FAILED;
        return text + "library: " + path + ": " + err;
    }
    text += "library " + (id.version.empty() ? std::string("(version not in its file name)") : id.version) +
            " (soname " + id.soname + ", " + id.file + ")";
    if (id.major != KX_SHM0011_VERSION_MAJOR) {
        text += "\nwarning: the library's major version is not the tool's (" +
                std::to_string(KX_SHM0011_VERSION_MAJOR) + "); queries may not work";
        *status = KX_EXIT_FAILED;
    }
    return text;
}

}  // namespace

void AddVersion(CLI::App& app, int* status) {
    app.set_version_flag(
        "--version", [status] { return VersionText(status); },
        "Print the versions of kxshm and of the library it loads, and exit");
}

}  // namespace kxshm
