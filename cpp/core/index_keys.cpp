// Index key layout: the key terms of a query and their offsets in an index row.
#include "core/index_keys.h"

#include <string.h>

#include "core/layout_check.h"

namespace kxq {

// The key terms, in term order, with their offsets in a row: the running sum of the widths of
// column list entries at the earlier key terms' positions, which is how the loader lays the keys out.
const char* LayoutIndexKeys(const QueryCall& q, IndexKeys* k) {
    int p = 0;
    long lOfs = 0;
    k->Index_Pos[0] = -1;
    k->lKeyEnd = 0;
    for (int j = 0; j < KX_TERM_SLOTS && q.Left[j][0] != '\0'; j++) {
        if (strcmp(q.Hikaku[j], "=") != 0) continue;
        k->Index_Pos[p] = j;
        k->Index_Pos[p + 1] = -1;
        k->IndexLeftpos[p] = (int)lOfs;
        k->lRightLen[p] = (long)strlen(q.Right[j]);
        if (j >= q.tblDef.TblColNum) return "インデックスのキー項目のカラム定義なし";
        if (lOfs + q.Leftlen[j] > k->lKeyEnd) k->lKeyEnd = lOfs + q.Leftlen[j];
        lOfs += ColumnSize(q.data, q.tblDef, j);
        p++;
    }
    if (p == 0) return "インデックスのキー項目なし";
    return nullptr;
}

}  // namespace kxq
