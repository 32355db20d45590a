/*
 * Runs factorbench as a child process in a scratch folder and checks its exit status, standard
 * output and standard error. FactorbenchRun first writes a full list through WritePolyList, so its
 * tests reach the timing and the report. FactorbenchList writes nothing itself, so each case puts
 * a missing, unreadable or malformed PolyList.txt in place and expects the reader to stop the run.
 */
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <NTL/ZZX.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "polylist/polylist.h"
#include "support.h"

using NTL::ZZX;

namespace {

using FactorbenchList = InScratchDir;

class FactorbenchRun : public InScratchDir {
protected:
    void SetUp() override
    {
        InScratchDir::SetUp();
        // Zero, constants, a content, repeated and irreducible factors.
        ZZX p = Poly({3, 2}) * Poly({3, 2}) * Poly({-5, 0, 1}) * Poly({0, 1});
        // The vector is taken as PolyListLength long, since entries 5 onward are set by index.
        std::vector<ZZX> list = MakeList({ZZX(), Poly({7}), Poly({-12}), 6 * p, Poly({1, 1, 1})});
        for (int i = 5; i < PolyListLength; ++i)
            list[i] = Poly({i, 1}) * Poly({1, i}) * Poly({-1, 0, 0, 0, i});
        // A failed write would leave the runs below to fail on the list, not on what they test.
        ASSERT_FALSE(WritePolyList(list.data()));
    }
};

TEST_F(FactorbenchRun, PrintsTheReportAndEndsAtEndOfInput)
{
    // Empty input ends the read at end of file, a word fails it, and a number succeeds; the status
    // stays 0 each time because only a failed std::cout gives 1.
    for (const char* input : {"", "abc\n", "17"}) {
        Outcome o = RunProgram(Factorbench, input);
        EXPECT_EQ(o.status, 0) << "input \"" << input << "\"";
        EXPECT_TRUE(IsReport(o.out)) << "report:\n" << o.out;
        EXPECT_EQ(o.err, "");
    }
}

TEST_F(FactorbenchRun, ShowsTheReportThenWaitsForANumber)
{
    Process p = Start(Factorbench);
    std::string out = ReadUntil(p, "ZZXFac_van_Hoeij = 0");
    EXPECT_TRUE(IsReport(out)) << "report before the wait:\n" << out;

    // Empty lines are skipped; only the number ends the wait.
    ASSERT_EQ(write(p.in, "\n  \n", 4), 4);
    // Gives the child time to end if blank lines ended the wait; WNOHANG then returns 0 only while
    // it still runs.
    usleep(200000);
    EXPECT_EQ(waitpid(p.pid, nullptr, WNOHANG), 0) << "ended before a number was typed";

    Outcome o = Finish(p, "42\n", out);
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(IsReport(o.out)) << o.out;
}

TEST_F(FactorbenchRun, FailsWhenTheReportCannotBeWritten)
{
    Outcome o = RunProgram(Factorbench, "", [] {
        int full = open("/dev/full", O_WRONLY);
        // Writes to /dev/full fail, so the flush before the read puts std::cout in a failed state.
        dup2(full, 1);
    });
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("report could not be written"), std::string::npos) << o.err;
}

TEST_F(FactorbenchList, RejectsAListItCannotRead)
{
    // 98 zero records; the cases add one or two records around them.
    const std::string zeros = Repeat("-1 \n", 98);
    enum Kind { Missing, Directory, Text };
    struct Case {
        const char* name;
        Kind kind;
        std::string text;
        // Matched whole, so ".*" stands for the parenthesized text, whose parentheses a pattern
        // would treat as a group.
        const char* err;  // the whole of stderr, as a pattern
    };
    const Case cases[] = {
        {"no file", Missing, "", "PolyList.txt is not in this folder: run listmaker here first to write it\n"},
        {"a directory", Directory, "", "cannot read PolyList.txt: Is a directory\n"},
        {"empty file", Text, "", "PolyList.txt ends before record 1 of 100\n"},
        {"99 records", Text, "0 1 \n" + zeros, "PolyList.txt ends before record 100 of 100\n"},
        {"a word for a degree", Text, "0 1 \n1 2 3 \nx 1 \n" + zeros,
         "PolyList.txt: record 3 of 100 does not start with a degree .*\n"},
        {"a degree beyond int", Text, "99999999999 1 \n" + zeros + "-1 ",
         "PolyList.txt: record 1 of 100 does not start with a degree .*\n"},
        {"a degree beyond int at the end", Text, zeros + "-1 \n99999999999",
         "PolyList.txt: record 100 of 100 does not start with a degree .*\n"},
        {"a lone minus for the last degree", Text, zeros + "-1 \n-",
         "PolyList.txt: record 100 of 100 does not start with a degree .*\n"},
        {"ends inside a record", Text, zeros + "-1 \n2 1 2 ", "bad ZZ input\n"},
        {"plus sign", Text, "1 +5 1 \n" + zeros + "-1 ", "bad ZZ input\n"},
        {"a word for a coefficient", Text, "1 5 x \n" + zeros + "-1 ", "bad ZZ input\n"},
        {"lone minus", Text, "0 - \n" + zeros + "-1 ", "bad ZZ input\n"},
        {"minus then blank", Text, "0 - 5 \n" + zeros + "-1 ", "bad ZZ input\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the file or folder left by the previous case.
        std::filesystem::remove_all(PolyListName);
        if (c.kind == Text)
            WriteFile(PolyListName, c.text);
        else if (c.kind == Directory)
            std::filesystem::create_directory(PolyListName);
        Outcome o = RunProgram(Factorbench);
        EXPECT_NE(o.status, 0);
        // The list is read before anything is printed, so a rejected list leaves stdout empty.
        EXPECT_EQ(o.out, "");
        EXPECT_TRUE(std::regex_match(o.err, std::regex(c.err))) << "stderr: " << o.err;
    }
}

}  // namespace
