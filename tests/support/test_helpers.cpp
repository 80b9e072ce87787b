// Counting texts and finding unused private keys for the tests.
#include "test_helpers.h"

#include <errno.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "segment_store.h"

namespace kxt {

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) n++;
    return n;
}

key_t FreeKey() {
    for (;;) {
        key_t k = kxw::NewKey();
        if (shmget(k, 0, 0) < 0 && errno == ENOENT) return k;
    }
}

}  // namespace kxt
