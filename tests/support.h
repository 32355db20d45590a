// Helpers shared by the tests: a scratch working directory per test, since
// the list file's name is fixed relative to it, and a way to run the programs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <NTL/ZZX.h>

#include <sys/types.h>

// The programs under test.
extern const std::string Factorbench;
extern const std::string Listmaker;

// Whether out is exactly factorbench's report.
bool IsReport(const std::string& out);

std::string Repeat(const std::string& s, int n);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

// Names in the working directory, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& path = ".");

// A list of PolyListLength zero polynomials with the given leading entries.
std::vector<NTL::ZZX> MakeList(const std::vector<NTL::ZZX>& first);

NTL::ZZX Poly(const std::vector<long>& coeffs);

// Every test of a fixture derived from this runs in a fresh, empty directory
// that is removed afterwards.
class InScratchDir : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string dir;

private:
    std::string home;
};

// A program started with pipes on its standard streams.
struct Process {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
    int err = -1;
};

struct Outcome {
    int status = -1;  // exit status, or 128 + signal number
    int signal = 0;   // the signal that ended it, 0 when it exited
    std::string out;
    std::string err;
};

// Starts program in the working directory. inChild runs in the child just
// before exec, after the standard streams are connected to the pipes.
Process Start(const std::string& program, const std::function<void()>& inChild = {});

// Reads from p.out until it holds text or ends; gives what was read.
std::string ReadUntil(Process& p, const std::string& text);

// Sends input, closes the child's standard input and waits for it to end.
Outcome Finish(Process& p, const std::string& input = "", std::string outSoFar = "");

Outcome RunProgram(const std::string& program, const std::string& input = "",
                   const std::function<void()>& inChild = {});
