#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <NTL/ZZX.h>

#include <sys/resource.h>
#include <unistd.h>

#include "polylist/polylist.h"
#include "support.h"

using NTL::ZZ;
using NTL::ZZX;

namespace {

using ListmakerRun = InScratchDir;

// The draws that seed 0 gives, in the order they are made.
std::vector<long> DrawsOfSeedZero()
{
    NTL::SetSeed(ZZ(0));
    std::vector<long> draws(PolyListLength * 200);
    for (long& v : draws)
        v = NTL::RandomBnd(1000L);
    return draws;
}

TEST_F(ListmakerRun, WritesTheSameListInEveryRun)
{
    for (const char* sub : {"a", "b"}) {
        std::filesystem::create_directory(sub);
        std::filesystem::current_path(sub);
        Outcome o = RunProgram(Listmaker);
        std::filesystem::current_path(dir);
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, "");
    }
    std::string a = ReadFile("a/PolyList.txt");
    EXPECT_GT(a.size(), 1000000u);
    EXPECT_TRUE(a == ReadFile("b/PolyList.txt")) << "two runs wrote different lists";
}

TEST_F(ListmakerRun, WritesTheProductsOfTheDrawsInOrder)
{
    ASSERT_EQ(RunProgram(Listmaker).status, 0);
    const std::string written = ReadFile(PolyListName);

    const std::vector<long> draws = DrawsOfSeedZero();
    // Draw 200*i + 2*j + k is coefficient k of factor j of entry i.
    auto draw = [&](int i, int j, int k) { return draws[200 * i + 2 * j + k]; };
    std::vector<ZZX> got(PolyListLength);
    ReadPolyList(got.data());

    for (int i = 0; i < PolyListLength; ++i) {
        ZZX want(1);
        bool zeroFactor = false;
        long linear = 0;
        for (int j = 0; j < 100; ++j) {
            want *= Poly({draw(i, j, 0), draw(i, j, 1)});
            zeroFactor |= draw(i, j, 0) == 0 && draw(i, j, 1) == 0;
            linear += draw(i, j, 1) != 0;
        }

        const ZZX& g = got[i];
        EXPECT_EQ(g, want) << "entry " << i << " is not the product of draws " << 200 * i
                           << " to " << 200 * i + 199;
        EXPECT_LE(deg(g), 100) << "entry " << i;
        for (long j = 0; j <= deg(g); ++j)
            EXPECT_GE(coeff(g, j), 0) << "entry " << i << ", coefficient " << j;
        EXPECT_EQ(deg(g), zeroFactor ? -1 : linear) << "entry " << i;
    }

    // The file is in the writer's own form, byte for byte.
    ASSERT_FALSE(WritePolyList(got.data()));
    EXPECT_TRUE(ReadFile(PolyListName) == written) << "the list is not in the writer's form";
}

TEST_F(ListmakerRun, FailsAndKeepsTheOldListWhenItCannotWrite)
{
    const std::string old = "0 1 \n";
    struct Case {
        const char* name;
        bool directoryInTheWay;
        std::function<void()> inChild;
    };
    const Case cases[] = {
        {"PolyList.txt is a directory", true, {}},
        {"file-size limit", false, [] {
             rlimit small{4096, 4096};
             setrlimit(RLIMIT_FSIZE, &small);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(PolyListName);
        if (c.directoryInTheWay)
            std::filesystem::create_directory(PolyListName);
        else
            WriteFile(PolyListName, old);

        Outcome o = RunProgram(Listmaker, "", c.inChild);
        EXPECT_NE(o.status, 0);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind("listmaker: cannot write PolyList.txt: ", 0), 0u) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        if (c.directoryInTheWay)
            EXPECT_TRUE(std::filesystem::is_directory(PolyListName));
        else
            EXPECT_EQ(ReadFile(PolyListName), old);
        EXPECT_EQ(ListDir(), std::vector<std::string>{PolyListName});
    }

    // A working directory that no longer exists.
    std::filesystem::create_directory("gone");
    Outcome o = RunProgram(Listmaker, "", [] {
        if (chdir("gone") != 0 || rmdir("../gone") != 0)
            _exit(99);
    });
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.err.rfind("listmaker: cannot write PolyList.txt: ", 0), 0u) << o.err;
}

TEST_F(ListmakerRun, ThenFactorbenchRunsTheWholeBenchmark)
{
    Outcome made = RunProgram(Listmaker);
    ASSERT_EQ(made.status, 0) << made.err;
    Outcome run = RunProgram(Factorbench);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(IsReport(run.out)) << run.out;
    EXPECT_EQ(run.err, "");
}

}  // namespace
