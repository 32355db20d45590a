#include "support.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "polylist/polylist.h"

namespace fs = std::filesystem;

const std::string Factorbench = FACTORBENCH_PATH;
const std::string Listmaker = LISTMAKER_PATH;

bool IsReport(const std::string& out)
{
    static const std::regex report("total time BH: ([0-9][^\n]*)\nZZXFac_van_Hoeij = 0");
    std::smatch m;
    if (!std::regex_match(out, m, report))
        return false;
    // The time must be in the stream's default double format: printing the
    // value it stands for again gives the same text.
    const std::string time = m[1];
    std::ostringstream again;
    again << std::stod(time);
    return again.str() == time;
}

std::string Repeat(const std::string& s, int n)
{
    std::string r;
    for (int k = 0; k < n; ++k)
        r += s;
    return r;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.flush()) << "cannot write " << path;
}

std::vector<std::string> ListDir(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<NTL::ZZX> MakeList(const std::vector<NTL::ZZX>& first)
{
    std::vector<NTL::ZZX> list(first);
    list.resize(PolyListLength);
    return list;
}

NTL::ZZX Poly(const std::vector<long>& coeffs)
{
    NTL::ZZX f;
    for (std::size_t j = 0; j < coeffs.size(); ++j)
        SetCoeff(f, static_cast<long>(j), coeffs[j]);
    return f;
}

void InScratchDir::SetUp()
{
    home = fs::current_path().string();
    std::string templ = (fs::temp_directory_path() / "polybench-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    dir = templ;
    fs::current_path(dir);
}

void InScratchDir::TearDown()
{
    fs::current_path(home);
    std::error_code ignored;
    fs::remove_all(dir, ignored);
}

Process Start(const std::string& program, const std::function<void()>& inChild)
{
    // A child that ends before reading its input must not take the test with it.
    std::signal(SIGPIPE, SIG_IGN);

    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        if (inChild)
            inChild();
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    return {pid, in[1], out[0], err[0]};
}

namespace {

// Appends what fd has to offer to text; false once it has ended.
bool Drain(int fd, std::string& text)
{
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
        return false;
    text.append(buf, static_cast<std::size_t>(n));
    return true;
}

const int PollMillis = 120000;  // a guard against a hang, not a time limit

}  // namespace

std::string ReadUntil(Process& p, const std::string& text)
{
    std::string got;
    while (got.find(text) == std::string::npos) {
        pollfd fd{p.out, POLLIN, 0};
        if (poll(&fd, 1, PollMillis) <= 0 || !Drain(p.out, got))
            break;
    }
    return got;
}

Outcome Finish(Process& p, const std::string& input, std::string outSoFar)
{
    Outcome o;
    o.out = std::move(outSoFar);
    if (!input.empty() && write(p.in, input.data(), input.size()) < 0 && errno != EPIPE)
        ADD_FAILURE() << "write to child: " << std::strerror(errno);
    close(p.in);

    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[2] = {{outOpen ? p.out : -1, POLLIN, 0}, {errOpen ? p.err : -1, POLLIN, 0}};
        if (poll(fds, 2, PollMillis) <= 0) {
            ADD_FAILURE() << "child produced no output and did not end";
            kill(p.pid, SIGKILL);
            break;
        }
        if (outOpen && fds[0].revents)
            outOpen = Drain(p.out, o.out);
        if (errOpen && fds[1].revents)
            errOpen = Drain(p.err, o.err);
    }
    close(p.out);
    close(p.err);

    int wstatus = 0;
    while (waitpid(p.pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return o;
        }
    }
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    o.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    return o;
}

Outcome RunProgram(const std::string& program, const std::string& input,
                   const std::function<void()>& inChild)
{
    Process p = Start(program, inChild);
    return Finish(p, input);
}
