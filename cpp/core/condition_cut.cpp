// The condition cut: the condition text of a pattern split into the term list of a query.
#include "core/condition_cut.h"

#include <string.h>

#include "core/number_text.h"

namespace kxq {
namespace {

// Stores token t (pTok, lLen bytes) into its term field; false when it passes the field's bounds.
bool StoreToken(QueryCall& q, int t, const char* pTok, size_t lLen) {
    int k = t / 4;
    if (k >= KX_TERM_MAX) return lLen == 0;  // a 21st term with any text: more than 20 terms
    char* pField = nullptr;
    size_t lSize = KX_TERM_TEXT_SIZE;
    switch (t % 4) {
    case 0: {
        const char* pAt = (const char*)memchr(pTok, '@', lLen);
        q.Left_Nid[k] = pAt ? 1 : 0;
        if (pAt) lLen = (size_t)(pAt - pTok);
        pField = q.Left[k];
        break;
    }
    case 1:
        pField = q.Hikaku[k];
        lSize = KX_TERM_OP_SIZE;
        break;
    case 2: pField = q.Right[k]; break;
    default:
        pField = q.Ketugo[k];
        lSize = KX_TERM_OP_SIZE;
        break;
    }
    if (lLen >= lSize) return false;
    memcpy(pField, pTok, lLen);
    pField[lLen] = 0;
    return true;
}

}  // namespace

const char* CutCondition(QueryCall& q) {
    for (int k = 0; k < KX_TERM_SLOTS; k++) {
        q.Left[k][0] = q.Hikaku[k][0] = q.Right[k][0] = q.Ketugo[k][0] = 0;
        q.Left_Nid[k] = 0;
        q.Right_Num[k] = 0;
    }
    q.iTermNum = 0;
    const char* pText = q.AcPt[2];
    const char* pStart = pText;
    int t = 0;
    for (const char* p = pText;; p++) {
        if (*p != ' ' && *p != 0) continue;
        if (!StoreToken(q, t, pStart, (size_t)(p - pStart))) return "条件式の項目数または項目長超過";
        t++;
        pStart = p + 1;
        if (*p == 0) break;
    }
    while (q.iTermNum < KX_TERM_SLOTS && q.Left[q.iTermNum][0]) q.iTermNum++;
    // Values written in the condition itself are converted once here, as bound values are.
    for (int k = 0; k < q.iTermNum; k++) {
        if (q.Left_Nid[k] && strcmp(q.Right[k], "?") != 0 && to_long_double(q.Right[k], &q.Right_Num[k]) != 0)
            return "条件式の数値項目に数値以外の値";
    }
    return nullptr;
}

}  // namespace kxq
