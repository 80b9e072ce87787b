// A minimal host of the KX_SHM0011 query library: it runs one query and prints the result text.
//
//   kx_example_host TABLE PATTERN [NAME=VALUE ...]
//
// The library finds the published tables under the management key in KX_SHM1001_MEMORYID
// (default 800000) and writes its log to KX_LogFileName (default ./KX_SHM0011_%Y%m%d.log).
// A multi-threaded host does the same on each of its threads: every thread fetches its own result.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "KX_SHM0011.h"
#include "KX_SHMCOM.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s TABLE PATTERN [NAME=VALUE ...]\n", argv[0]);
        return 2;
    }
    // The parameter block: rows of 256 bytes. Row 0 is free, row 1 the table id, row 2 the
    // pattern, then one row for each parameter name and one for its value.
    std::vector<std::string> rows = {"example", argv[1], argv[2]};
    for (int i = 3; i < argc; ++i) {
        const char* eq = strchr(argv[i], '=');
        if (!eq) {
            fprintf(stderr, "%s: parameter %s is not NAME=VALUE\n", argv[0], argv[i]);
            return 2;
        }
        rows.push_back(std::string(argv[i], (size_t)(eq - argv[i])));
        rows.push_back(eq + 1);
    }
    std::vector<char> block(rows.size() * KX_PRM_ROW_SIZE, 0);
    for (size_t r = 0; r < rows.size(); ++r) strncpy(&block[r * KX_PRM_ROW_SIZE], rows[r].c_str(), KX_PRM_ROW_SIZE - 1);
    int prmNum = (int)rows.size() - 1;  // the number of the last row in use

    int rc = KX_SHM0011_logic(prmNum, (char(*)[256])block.data());

    // Fetch on the same thread, after every query: this frees the thread's result slot. The
    // bounded fetch first tells the text's length (-1 when the query holds no slot), then copies
    // the text into a buffer of exactly that length plus its terminator.
    long len = KX_SHM0011_getDataN(nullptr, 0);
    if (len >= 0) {
        std::vector<char> text((size_t)len + 1);
        if (KX_SHM0011_getDataN(text.data(), len + 1) == len && rc >= 0) fputs(text.data(), stdout);
    }
    fflush(stdout);
    fprintf(stderr, "rc=%d: %s\n", rc, KX_SHM0011_ResultMeaning(rc));
    return rc > 0 ? 0 : rc == 0 ? 1 : 3;
}
