// The exported digit test.
#include <string.h>

#include "KX_SHM0011.h"

// One leading sign is skipped if more text follows: "-5" gives 1, "-" gives 0.
int isNumber(const char* str) {
    size_t l = strlen(str);
    size_t i = 0;
    if (l >= 2 && (str[0] == '+' || str[0] == '-')) i = 1;
    for (; i < l; i++) {
        if (str[i] < '0' || str[i] > '9') return 0;
    }
    // Empty text also ends here.
    return 1;
}
