#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <NTL/ZZX.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "polylist/polylist.h"
#include "polylist/replacefile.h"
#include "support.h"

using NTL::ZZ;
using NTL::ZZX;

namespace {

std::string Swap(const std::string& s, char from, const std::string& to)
{
    std::string r;
    for (char ch : s)
        r += ch == from ? to : std::string(1, ch);
    return r;
}

std::string Show(const ZZX& f)
{
    std::ostringstream s;
    s << f;
    return s.str();
}

void ExpectSameList(const std::vector<ZZX>& want, const std::vector<ZZX>& got)
{
    for (int i = 0; i < PolyListLength; ++i)
        EXPECT_EQ(want[i], got[i]) << "entry " << i << ": wanted " << Show(want[i])
                                   << ", got " << Show(got[i]);
}

// Reads the list into an array that holds something else beforehand, so that
// an entry the reader fails to assign shows up.
std::vector<ZZX> ReadBack()
{
    std::vector<ZZX> list(PolyListLength, Poly({9, 9, 9}));
    ReadPolyList(list.data());
    return list;
}

using PolyListWriter = InScratchDir;
using PolyListReader = InScratchDir;

TEST_F(PolyListWriter, WritesTheRecordFormatExactly)
{
    struct Case {
        const char* name;
        std::vector<ZZX> list;
        std::string bytes;
    };
    std::vector<ZZX> table = MakeList({Poly({3, 2}), Poly({-5, 0, 1}), Poly({7}), ZZX()});
    table[99] = Poly({3, 2});
    const Case cases[] = {
        {"small records, last one nonzero", table,
         "1 3 2 \n2 -5 0 1 \n0 7 \n-1 \n" + Repeat("-1 \n", 95) + "1 3 2 "},
        {"100 zero polynomials", MakeList({}), Repeat("-1 \n", 99) + "-1 "},
        {"long negative constant", MakeList({ZZX(-NTL::power_ZZ(10, 400))}),
         "0 -1" + std::string(400, '0') + " \n" + Repeat("-1 \n", 98) + "-1 "},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(WritePolyList(c.list.data())) << c.name;
        EXPECT_EQ(ReadFile(PolyListName), c.bytes) << c.name;
    }
}

TEST_F(PolyListWriter, ReplacesALongerFileAndLeavesNothingElse)
{
    WriteFile(PolyListName, std::string(100000, '7') + "\n");
    std::vector<ZZX> list = MakeList({Poly({1, 1})});
    ASSERT_FALSE(WritePolyList(list.data()));
    EXPECT_EQ(ReadFile(PolyListName), "1 1 1 \n" + Repeat("-1 \n", 98) + "-1 ");
    EXPECT_EQ(ListDir(), std::vector<std::string>{PolyListName});
}

TEST_F(PolyListWriter, GivesTheFileTheModeOfAPlainCreate)
{
    mode_t old = umask(027);
    std::vector<ZZX> list = MakeList({});
    std::error_code err = WritePolyList(list.data());
    umask(old);
    ASSERT_FALSE(err) << err.message();
    struct stat st {};
    ASSERT_EQ(stat(PolyListName, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(PolyListWriter, FailsWithoutTouchingTheOldList)
{
    const std::string old = "the old list\n";
    std::vector<ZZX> big(PolyListLength, ZZX(NTL::INIT_MONO, 100, NTL::power_ZZ(7, 1000)));

    // A directory in the way.
    std::filesystem::create_directory(PolyListName);
    std::error_code err = WritePolyList(big.data());
    EXPECT_TRUE(err);
    EXPECT_TRUE(std::filesystem::is_directory(PolyListName));
    EXPECT_EQ(ListDir(), std::vector<std::string>{PolyListName});
    std::filesystem::remove(PolyListName);

    // A write beyond the file-size limit.
    WriteFile(PolyListName, old);
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    err = WritePolyList(big.data());
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(err, std::errc::file_too_large) << err.message();
    EXPECT_EQ(ReadFile(PolyListName), old);
    EXPECT_EQ(ListDir(), std::vector<std::string>{PolyListName});

    // A folder where nothing can be created: it has been removed.
    std::filesystem::create_directory("gone");
    std::filesystem::current_path("gone");
    std::filesystem::remove(dir + "/gone");
    err = WritePolyList(big.data());
    std::filesystem::current_path(dir);
    EXPECT_TRUE(err);
}

void CallersHandler(int) {}

TEST_F(PolyListWriter, LeavesTheCallersSignalSettingsAsTheyWere)
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, CallersHandler);
    std::signal(SIGHUP, SIG_IGN);
    sigset_t before, after;
    sigprocmask(SIG_SETMASK, nullptr, &before);

    std::vector<ZZX> list = MakeList({});
    ASSERT_FALSE(WritePolyList(list.data()));

    sigprocmask(SIG_SETMASK, nullptr, &after);
    EXPECT_EQ(std::signal(SIGINT, SIG_DFL), SIG_DFL);
    EXPECT_EQ(std::signal(SIGTERM, SIG_DFL), &CallersHandler);
    EXPECT_EQ(std::signal(SIGHUP, SIG_DFL), SIG_IGN);
    EXPECT_EQ(std::signal(SIGABRT, SIG_DFL), SIG_DFL);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT})
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << strsignal(sig) << " left blocked";
}

TEST_F(PolyListWriter, PassesOnWhatTheWriterThrowsAfterCleaningUp)
{
    const std::string old = "the old list\n";
    WriteFile(PolyListName, old);
    sigset_t before, after;
    sigprocmask(SIG_SETMASK, nullptr, &before);

    EXPECT_THROW((void)ReplaceFile(PolyListName,
                                   [](int fd) -> std::error_code {
                                       if (std::error_code err = WriteAll(fd, "half a list"))
                                           return err;
                                       throw std::runtime_error("the writer failed");
                                   }),
                 std::runtime_error);

    EXPECT_EQ(ReadFile(PolyListName), old);
    EXPECT_EQ(ListDir(), std::vector<std::string>{PolyListName});
    sigprocmask(SIG_SETMASK, nullptr, &after);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGABRT, SIGXFSZ}) {
        EXPECT_EQ(sigismember(&after, sig), sigismember(&before, sig)) << strsignal(sig) << " left blocked";
        EXPECT_EQ(std::signal(sig, SIG_DFL), SIG_DFL) << strsignal(sig) << " left caught or ignored";
    }
}

TEST_F(PolyListReader, ReadsBackEveryListTheWriterWrites)
{
    ZZ huge = NTL::power_ZZ(2, 5000) + 1;
    std::vector<ZZX> list = MakeList({ZZX(), Poly({-7}), Poly({0, 0, 0, -1}), ZZX(NTL::INIT_MONO, 3, huge),
                                      ZZX(NTL::INIT_MONO, 0, -huge)});
    NTL::SetSeed(ZZ(12345));
    for (int i = 5; i < PolyListLength; ++i) {
        long d = NTL::RandomBnd(101) - 1;  // -1 is the zero polynomial
        for (long j = 0; j <= d; ++j)
            SetCoeff(list[i], j, NTL::RandomBits_ZZ(1100) - NTL::power2_ZZ(1099));
    }
    ASSERT_FALSE(WritePolyList(list.data()));
    ExpectSameList(list, ReadBack());
}

TEST_F(PolyListReader, TakesAnyWhiteSpaceBetweenFields)
{
    std::vector<ZZX> list = MakeList({Poly({3, 2}), Poly({-5, 0, 1}), ZZX(), Poly({7}), Poly({1, -10, 100})});
    ASSERT_FALSE(WritePolyList(list.data()));
    const std::string written = ReadFile(PolyListName);

    std::string spaced = Swap(Swap(written, ' ', " \t  "), '\n', "\n\n\v\f");
    spaced.resize(spaced.size() - 4);  // no blank after the last field
    const std::pair<const char*, std::string> layouts[] = {
        {"CR LF line ends", Swap(written, '\n', "\r\n")},
        {"all records on one line", Swap(written, '\n', " ")},
        {"every field on its own line", Swap(written, ' ', "\n")},
        {"tabs, runs of blanks, empty lines", "\n\t" + spaced},
    };
    for (const auto& [name, text] : layouts) {
        SCOPED_TRACE(name);
        WriteFile(PolyListName, text);
        ExpectSameList(list, ReadBack());
    }
}

TEST_F(PolyListReader, ReadsTheFieldsAsTheFormatSays)
{
    struct Case {
        const char* name;
        std::string text;  // the leading records; zero polynomials fill the rest
        std::vector<ZZX> want;
        std::string after = "";  // text after record 100
    };
    const Case cases[] = {
        {"falling degrees", "2 1 2 3 \n1 4 5 \n-1 ", {Poly({1, 2, 3}), Poly({4, 5}), ZZX()}},
        {"zero after nonzero", "1 3 2 \n-1 \n0 5 ", {Poly({3, 2}), ZZX(), Poly({5})}},
        {"zeros at the top are dropped", "2 1 2 0 \n1 0 0 \n0 0 ", {Poly({1, 2}), ZZX(), ZZX()}},
        {"degree below -1 reads no coefficient", "-7 0 1 ", {ZZX(), Poly({1})}},
        {"leading zeros and minus zero", "2 007 -0 -0012 ", {Poly({7, 0, -12})}},
        {"text after the last record is ignored", "", {}, " 5 1 2 3 junk + -"},
    };
    for (const Case& c : cases) {
        const std::string text = c.text + Repeat("\n-1 ", PolyListLength - static_cast<int>(c.want.size()));
        SCOPED_TRACE(std::string(c.name) + ": \"" + c.text + "\", zero records, \"" + c.after + "\"");
        WriteFile(PolyListName, text + c.after);
        ExpectSameList(MakeList(c.want), ReadBack());
    }
}

}  // namespace
