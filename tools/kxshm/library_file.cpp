// Locating the query library and reading its identity from the dynamic loader's records: the
// soname from the library's dynamic section, the full version from the name of the file the
// soname link leads to. The library exports nothing for this.
#include "library_file.h"

#include <dlfcn.h>
#include <elf.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>
#include <unistd.h>

namespace kxshm {
namespace {

bool Exists(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

std::string Soname(const struct link_map* lm) {
    const char* strtab = nullptr;
    long sonameAt = -1;
    for (const ElfW(Dyn)* d = lm->l_ld; d && d->d_tag != DT_NULL; ++d) {
        if (d->d_tag == DT_STRTAB) strtab = (const char*)d->d_un.d_ptr;
        if (d->d_tag == DT_SONAME) sonameAt = (long)d->d_un.d_val;
    }
    return strtab && sonameAt >= 0 ? std::string(strtab + sonameAt) : std::string();
}

// "1.1.0" from ".../libKX_SHM0011.so.1.1.0": the digits and dots after ".so.".
std::string VersionOfFileName(const std::string& file) {
    size_t at = file.rfind(".so.");
    if (at == std::string::npos) return "";
    std::string v = file.substr(at + 4);
    if (v.empty() || v.find_first_not_of("0123456789.") != std::string::npos) return "";
    return v;
}

}  // namespace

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

bool IdentifyLibrary(void* handle, LibraryIdentity* id, std::string* err) {
    struct link_map* lm = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &lm) != 0 || !lm) {
        *err = std::string("the dynamic loader tells nothing of the library: ") + dlerror();
        return false;
    }
    char resolved[PATH_MAX];
    id->file = realpath(lm->l_name, resolved) ? resolved : lm->l_name;
    id->soname = Soname(lm);
    id->version = VersionOfFileName(id->file);
    std::string sonameVersion = VersionOfFileName(id->soname);
    id->major = sonameVersion.empty() ? -1 : atoi(sonameVersion.c_str());
    return true;
}

}  // namespace kxshm
