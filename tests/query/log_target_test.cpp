// Where a query's log lines go when "KX_LogFileName" names something the host did not make: a
// symbolic link or a FIFO planted at the name, or a name too long for the log path.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "KX_SHM0011.h"
#include "support/segment_fixture.h"

namespace {

namespace fs = std::filesystem;

const char c_RefusalLine[] = " **** TblId = [NOPE] 不正1!!\n";

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Each test runs in a fresh temporary directory, also the working directory (where the default
// log name lands), and restores "KX_LogFileName" and the working directory afterwards.
class LogTarget : public ::testing::Test {
protected:
    void SetUp() override {
        kxt::TestWorld& w = kxt::TestWorld::Get();
        ASSERT_TRUE(w.Publish({}, 0));
        saved_ = getenv("KX_LogFileName");
        char szTemplate[] = "/tmp/kx_logtarget_XXXXXX";
        ASSERT_NE(mkdtemp(szTemplate), nullptr);
        dir_ = szTemplate;
        oldCwd_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override {
        setenv("KX_LogFileName", saved_.c_str(), 1);
        fs::current_path(oldCwd_);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // A query refused at level 0 (unknown table id) with the log named name; returns its stdout.
    std::string RefusedQueryOutput(const std::string& name) {
        setenv("KX_LogFileName", name.c_str(), 1);
        testing::internal::CaptureStdout();
        int rc = kxt::Query({"", "NOPE", "AllDataOutput"}).rc;
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -12);
        return out;
    }

    fs::path dir_;
    fs::path oldCwd_;
    std::string saved_;
};

TEST_F(LogTarget, PlantedLinkOrFifoIsLeftAloneAndTheLinesGoToStandardOutput) {
    const fs::path target = dir_ / "root-only";
    std::ofstream(target) << "secret\n";
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);

    const fs::path link = dir_ / "via-link.log";
    fs::create_symlink(target, link);
    EXPECT_NE(RefusedQueryOutput(link).find(c_RefusalLine), std::string::npos);
    EXPECT_EQ(FileText(target), "secret\n");
    EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write);

    const fs::path fifo = dir_ / "fifo.log";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_NE(RefusedQueryOutput(fifo).find(c_RefusalLine), std::string::npos);
    char buf[64];
    EXPECT_LE(read(reader, buf, sizeof buf), 0) << "a line went into the FIFO";
    close(reader);
}

// The log name (after its environment references) has room for 255 bytes: one that fits is used
// as it is, a longer one gives the default name in the working directory, never a cut name.
TEST_F(LogTarget, ANameLongerThan255BytesGivesTheDefaultName) {
    // A directory deep enough that the name's last component is what passes the limit.
    const fs::path deep = dir_ / std::string(200 - dir_.string().size(), 'd');
    fs::create_directory(deep);
    const std::string prefix = deep.string() + "/";
    setenv("KX_TEST_LONG_PART", std::string(100, 'e').c_str(), 1);
    struct Case {
        std::string name;
        bool fits;
    };
    const Case cases[] = {
        {prefix + std::string(255 - prefix.size(), 'f'), true},
        {prefix + std::string(256 - prefix.size(), 'g'), false},
        {prefix + std::string(300 - prefix.size(), 'h'), false},
        {prefix + "$(KX_TEST_LONG_PART)" + std::string(60, 'i'), false},  // 300 bytes once expanded
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        fs::remove_all(deep);
        fs::create_directory(deep);
        for (const fs::directory_entry& e : fs::directory_iterator(dir_))
            if (e.path() != deep) fs::remove(e.path());

        EXPECT_EQ(RefusedQueryOutput(c.name), "");
        std::string inDeep, inCwd;
        for (const fs::directory_entry& e : fs::directory_iterator(deep)) inDeep += FileText(e.path());
        for (const fs::directory_entry& e : fs::directory_iterator(dir_)) {
            const std::string file = e.path().filename();
            if (file.rfind("KX_SHM0011_", 0) == 0 && file.size() == 23 && file.substr(19) == ".log")
                inCwd += FileText(e.path());
        }
        if (c.fits) {
            EXPECT_TRUE(fs::exists(c.name));
            EXPECT_NE(inDeep.find(c_RefusalLine), std::string::npos);
            EXPECT_EQ(inCwd, "");
        } else {
            EXPECT_TRUE(fs::is_empty(deep)) << "a file was made under a name nobody asked for";
            EXPECT_NE(inCwd.find(c_RefusalLine), std::string::npos);
        }
    }
    unsetenv("KX_TEST_LONG_PART");
}

}  // namespace
