// Runs queries through the linked library with a parameter block built from strings, and fetches
// the result text with guard bytes behind the buffer so an over-long copy is caught.
#include <gtest/gtest.h>
#include <string.h>

#include "KX_SHM0011.h"
#include "KX_SHMCOM.h"
#include "segment_fixture.h"

namespace kxt {
namespace {

const size_t c_Guard = 4096;
const unsigned char c_GuardByte = 0xA5;
// The first bytes of the fetch buffer before the fetch; still there afterwards means nothing was
// copied (a text starting with these two bytes would be taken for no fetch).
const unsigned char c_Mark0 = 0xFF, c_Mark1 = 0xFE;

// Rows of 256 bytes, each cut to 255 bytes and terminated.
std::vector<char> Block(const std::vector<std::string>& rows) {
    std::vector<char> block(rows.size() * KX_PRM_ROW_SIZE, 0);
    for (size_t i = 0; i < rows.size(); ++i) {
        size_t n = rows[i].size() < KX_PRM_ROW_SIZE - 1 ? rows[i].size() : KX_PRM_ROW_SIZE - 1;
        memcpy(&block[i * KX_PRM_ROW_SIZE], rows[i].data(), n);
    }
    return block;
}

}  // namespace

int QueryNoFetch(const std::vector<std::string>& rows) {
    TestWorld::Get();
    if (rows.size() < 3) {
        ADD_FAILURE() << "a parameter block needs rows 0 to 2";
        return 0;
    }
    auto block = Block(rows);
    return KX_SHM0011_logic((int)rows.size() - 1, reinterpret_cast<char(*)[256]>(block.data()));
}

QueryResult FetchOnly(size_t capacity) {
    std::vector<unsigned char> buf(capacity + c_Guard, c_GuardByte);
    buf[0] = c_Mark0;
    if (capacity > 1) buf[1] = c_Mark1;
    KX_SHM0011_getData(reinterpret_cast<char*>(buf.data()));
    QueryResult r;
    for (size_t i = capacity; i < buf.size(); ++i) {
        if (buf[i] != c_GuardByte) {
            ADD_FAILURE() << "the fetch wrote past a " << capacity << "-byte buffer";
            break;
        }
    }
    r.fetched = !(buf[0] == c_Mark0 && (capacity <= 1 || buf[1] == c_Mark1));
    if (r.fetched) r.text.assign(reinterpret_cast<const char*>(buf.data()), strnlen((const char*)buf.data(), capacity));
    return r;
}

QueryResult Query(const std::vector<std::string>& rows, size_t fetchCapacity) {
    int rc = QueryNoFetch(rows);
    QueryResult r = FetchOnly(rc > 0 ? (size_t)rc + 1 : fetchCapacity);
    r.rc = rc;
    return r;
}

}  // namespace kxt
