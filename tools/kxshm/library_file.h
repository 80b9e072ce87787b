// The shared library that kxshm loads as a host does, and what its file tells of its version.
#ifndef KXSHM_LIBRARY_FILE_H
#define KXSHM_LIBRARY_FILE_H

#include <string>

namespace kxshm {

// The library installed beside the tool (bin/../lib), else the one of the build tree.
std::string DefaultLibrary();

// What a loaded library says of itself: its file (symbolic links resolved), its soname and the
// version its file name carries (libKX_SHM0011.so.MAJOR.MINOR.PATCH; empty when it carries none).
struct LibraryIdentity {
    std::string file;
    std::string soname;
    std::string version;
    int major = -1;  // from the soname; -1 when it names none
};

// Fills *id from a handle of dlopen; false with a message when the loader tells nothing.
bool IdentifyLibrary(void* handle, LibraryIdentity* id, std::string* err);

}  // namespace kxshm

#endif  // KXSHM_LIBRARY_FILE_H
