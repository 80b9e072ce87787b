// kxshm query explains failures that come from what is published rather than from the command
// line: each damage below gives the library's code and a line that names the group or face at
// fault, with the failure status 3 (the command line was right).
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <functional>

#include "KX_SHMCOM.h"
#include "tool_harness.h"

namespace {

using kxtool::PrivateKey;
using kxtool::RunResult;

const char c_Items[] = "CODE\tNAME\tPRICE\nA01\tPEN\t100\n";

std::string KeyText(key_t key) { return kxtool::PrintedKey(key); }

TEST(QueryAdvice, PublishedFaultsAreNamed) {
    struct Case {
        const char* name;
        std::function<void(unsigned char* mng, key_t key)> damage;
        std::function<std::string(key_t key)> err;
    };
    const Case cases[] = {
        {"group flag",
         [](unsigned char* mng, key_t) {
             long flag = 3;
             memcpy(mng + KX_MNG_GROUP_LIST_OFS + offsetof(ST_ShmDef, ShmFlg), &flag, sizeof flag);
         },
         [](key_t) {
             return std::string(
                 "kxshm: query: rc=-14: the memory group's face flag is neither 1 nor 2\n"
                 "kxshm: query: group G has face flag 3, neither 1 nor 2; republish it or run "
                 "'kxshm check'\n");
         }},
        {"directory group",
         [](unsigned char* mng, key_t) {
             memcpy(mng + KX_MNG_DIR_FACE_A_OFS + offsetof(ST_TblShmDef, ShmName), "H", 1);
         },
         [](key_t) {
             return std::string(
                 "kxshm: query: rc=-13: memory group not in the group list\n"
                 "kxshm: query: the directory puts table ITEM in group H, which the group list "
                 "lacks; run 'kxshm check'\n");
         }},
        {"face missing", [](unsigned char*, key_t key) { shmctl(shmget(key + 2, 0, 0), IPC_RMID, nullptr); },
         [](key_t key) {
             return "kxshm: query: rc=-10: a shared-memory segment could not be attached\n"
                    "kxshm: query: face B of group G: no segment under key " +
                    KeyText(key + 2) + "; republish the group or run 'kxshm check'\n";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrivateKey key;
        kxtool::TempDir dir;
        dir.Write("m.toml", kxtool::c_ItemManifest);
        dir.Write("items.tsv", c_Items);
        ASSERT_EQ(kxtool::RunPublish(key, dir.path()).status, 0);
        size_t size = 0;
        unsigned char* mng = kxtool::AttachForWrite(key.key(), &size);
        ASSERT_NE(mng, nullptr);
        c.damage(mng, key.key());
        shmdt(mng);
        // A fresh process, so the library attaches what is published now.
        RunResult r = kxtool::RunTool({"query", "--key", key.text(), "--library", kxtool::LibraryPath(), "--log",
                                       dir.path() + "/kx.log", "ITEM", "BY_CODE", "code=A01"});
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, c.err(key.key()));
    }
}

}  // namespace
