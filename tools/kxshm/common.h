// What every subcommand of kxshm shares: exit statuses, the management key, messages in the form
// "kxshm: what: why", and System V segments looked up by key.
#ifndef KXSHM_COMMON_H
#define KXSHM_COMMON_H

#include <stddef.h>
#include <sys/types.h>

#include <string>

namespace kxshm {

// Exit statuses of every subcommand.
enum ExitStatus {
    KX_EXIT_OK = 0,         // done; for query: rows found
    KX_EXIT_NOT_FOUND = 1,  // query: no row matched; check: problems found; others: nothing under the key
    KX_EXIT_USAGE = 2,      // bad command line or bad input (manifest, data files)
    KX_EXIT_FAILED = 3,     // the work could not be done (system error, segment refused, library failure)
};

// Writes "kxshm: <what>: <why>" and a line feed to standard error.
void Complain(const std::string& what, const std::string& why);

// The management key: the --key text when given, else the environment variable
// "KX_SHM1001_MEMORYID", else 800000. Texts are read as strtol(base 0) reads them (decimal, 0x
// hexadecimal, leading 0 octal) and must be whole numbers that fit 32 bits and are not 0 (the
// private key); the value is then held in key_t as the library holds it. False with a message.
bool ResolveKey(const std::string& keyOption, key_t* key, std::string* err);
// A key as "800000 (0x000c3500)".
std::string KeyText(key_t key);

// One existing System V segment, looked up by key and attached for as long as the object lives.
// Thread safety: one object per thread.
class KeyedSegment {
public:
    KeyedSegment() = default;
    ~KeyedSegment();
    KeyedSegment(const KeyedSegment&) = delete;
    KeyedSegment& operator=(const KeyedSegment&) = delete;

    // Looks the key up; false (errno-based message) when there is no such segment or it cannot be
    // stat'ed. *missing is set when the segment simply does not exist.
    bool Open(key_t key, bool* missing, std::string* err);
    // Creates a segment under the key (exclusively) with size bytes and permission bits mode.
    bool Create(key_t key, size_t size, int mode, std::string* err);
    // Attaches read-only or read-write; false with a message.
    bool Attach(bool writable, std::string* err);

    key_t key() const { return keyShm; }
    int id() const { return iShmId; }
    size_t size() const { return lSize; }
    int mode() const { return iMode; }
    long attachCount() const { return lAttached; }  // at the time of Open / Create, before our attach
    unsigned char* data() const { return pData; }

private:
    key_t keyShm = 0;
    int iShmId = -1;
    size_t lSize = 0;
    int iMode = 0;
    long lAttached = 0;
    unsigned char* pData = nullptr;
};

// Marks the segment under key for removal; *missing when there is none. False with a message.
bool RemoveKeyedSegment(key_t key, bool* missing, std::string* err);

// "0640" style octal text of permission bits.
std::string ModeText(int mode);

}  // namespace kxshm

#endif  // KXSHM_COMMON_H
