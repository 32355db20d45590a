#include "polylist/polylist.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <new>
#include <sstream>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

using NTL::ZZ;
using NTL::ZZX;

namespace {

std::error_code LastError()
{
    return {errno, std::generic_category()};
}

bool WriteAll(int fd, const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// The folder part of path, with its closing "/"; empty for a bare name.
std::string FolderOf(const std::string& path)
{
    return path.substr(0, path.rfind('/') + 1);
}

// Linux follows at most this many links in one path.
const int MaxLinks = 40;

// Follows path through a chain of symbolic links to the name that opening it
// would finally reach. exists tells whether a file is there; if so, old is
// what lstat says of it.
std::error_code FollowLinks(std::string& path, struct stat& old, bool& exists)
{
    for (int hops = 0;; ++hops) {
        if (lstat(path.c_str(), &old) != 0) {
            exists = false;
            // A dangling link: its target is created. A missing folder on the
            // way fails later, when the temporary file cannot be made there.
            return errno == ENOENT ? std::error_code() : LastError();
        }
        if (!S_ISLNK(old.st_mode)) {
            exists = true;
            return {};
        }
        if (hops == MaxLinks)
            return {ELOOP, std::generic_category()};

        std::string link(PATH_MAX, '\0');
        ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0)
            return LastError();
        if (static_cast<std::size_t>(n) == link.size())
            return {ENAMETOOLONG, std::generic_category()};
        link.resize(static_cast<std::size_t>(n));
        // A relative link is relative to the folder that holds it.
        if (link[0] != '/')
            link = FolderOf(path) + link;
        path = link;
    }
}

// Creates a new file in target's folder, so that the rename stays on one file
// system. It is named PolyListName plus a random suffix, which fits however
// long target's own name is. Gives the open descriptor, or -1 with errno set.
int CreateTempBeside(const std::string& target, mode_t mode, std::string& temp)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string prefix = FolderOf(target) + PolyListName + ".";
    timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t state = static_cast<std::uint64_t>(now.tv_nsec) ^
                          (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                          (static_cast<std::uint64_t>(getpid()) << 40);
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Runs that meet in one folder differ in clock and process id, which
        // splitmix64 spreads over the suffix; a name that is taken is drawn
        // again.
        std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        z ^= z >> 31;
        temp = prefix;
        for (int k = 0; k < 6; ++k, z /= 62)
            temp += letters[z % 62];
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Gives the new list the old one's permission bits and, where the process
// may (root always, a user for a group of its own), its owner and group, as
// an in-place rewrite would keep them.
std::error_code KeepModeAndOwner(int fd, const struct stat& old)
{
    // EPERM and EINVAL say that the process may not: the file then stays its
    // own, as a new file would.
    auto mayNot = [] { return errno == EPERM || errno == EINVAL; };
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        if (!mayNot())
            return LastError();
        if (fchown(fd, static_cast<uid_t>(-1), old.st_gid) != 0 && !mayNot())
            return LastError();
    }
    if (fchmod(fd, old.st_mode & 0777) != 0)
        return LastError();
    return {};
}

std::error_code WriteRecords(int fd, const ZZX* pole)
{
    // Past the file-size limit a write must fail with EFBIG instead of killing
    // the process, so that the temporary file is removed and the old list kept.
    struct sigaction ignore {}, oldXfsz {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &oldXfsz);

    std::error_code err;
    // Memory can run out in the copy, the decimal text or the stream; the
    // stream only marks itself failed, and a cut record must not pass.
    try {
        ZZX f;
        for (int i = 0; i < PolyListLength && !err; ++i) {
            f = pole[i];
            int d = static_cast<int>(deg(f));
            std::ostringstream record;
            record << d << " ";
            for (int j = 0; j <= d; ++j)
                record << coeff(f, j) << " ";
            if (i < PolyListLength - 1)
                record << "\n";
            if (!record)
                err = std::make_error_code(std::errc::not_enough_memory);
            else if (!WriteAll(fd, record.str()))
                err = LastError();
        }
    } catch (const std::bad_alloc&) {
        err = std::make_error_code(std::errc::not_enough_memory);
    }

    sigaction(SIGXFSZ, &oldXfsz, nullptr);
    return err;
}

// An interrupt, a kill or a hang-up while the temporary file exists removes
// it, and the process then ends by that signal as it would have anyway.
const int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<const char*> tempName{nullptr};

extern "C" void RemoveTempAndDie(int sig)
{
    if (const char* name = tempName.load())
        unlink(name);
    signal(sig, SIG_DFL);
    raise(sig);  // delivered once the handler returns and sig is unblocked
}

// Catches only the signals left at their default: one that is ignored, as
// SIGHUP is under nohup, stays ignored and the run completes.
void CatchCleanupSignals(struct sigaction (&previous)[std::size(CleanupSignals)])
{
    struct sigaction cleanup {};
    cleanup.sa_handler = RemoveTempAndDie;
    sigemptyset(&cleanup.sa_mask);
    for (int sig : CleanupSignals)
        sigaddset(&cleanup.sa_mask, sig);
    for (std::size_t k = 0; k < std::size(CleanupSignals); ++k) {
        sigaction(CleanupSignals[k], nullptr, &previous[k]);
        if (previous[k].sa_handler == SIG_DFL && !(previous[k].sa_flags & SA_SIGINFO))
            sigaction(CleanupSignals[k], &cleanup, nullptr);
    }
}

void RestoreCleanupSignals(const struct sigaction (&previous)[std::size(CleanupSignals)])
{
    for (std::size_t k = 0; k < std::size(CleanupSignals); ++k)
        sigaction(CleanupSignals[k], &previous[k], nullptr);
}

[[noreturn]] void ReadFailed(const std::string& why)
{
    std::cerr << why << std::endl;
    std::exit(EXIT_FAILURE);
}

}  // namespace

std::error_code WritePolyList(const ZZX* pole)
{
    // The list replaces the file that PolyListName finally names, as a plain
    // overwrite through a link would, and only when that overwrite could be
    // done at all.
    std::string target = PolyListName;
    struct stat old {};
    bool exists = false;
    if (std::error_code err = FollowLinks(target, old, exists))
        return err;
    if (exists) {
        if (S_ISDIR(old.st_mode))
            return {EISDIR, std::generic_category()};
        // A rename would put a regular file in place of a device or a pipe.
        if (!S_ISREG(old.st_mode))
            return std::make_error_code(std::errc::operation_not_supported);
    }
    // Opening PolyListName, which changes nothing in the file, has the kernel
    // follow the links with its own checks (fs.protected_symlinks among them),
    // and shows all that would refuse an overwrite: permission bits, an ACL, a
    // read-only mount.
    int probe = open(PolyListName, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (probe < 0 && !(errno == ENOENT && !exists))
        return LastError();
    if (probe >= 0) {
        struct stat reached {};
        bool same = fstat(probe, &reached) == 0 && exists && reached.st_dev == old.st_dev &&
                    reached.st_ino == old.st_ino;
        close(probe);
        // The links changed while they were followed.
        if (!same)
            return std::make_error_code(std::errc::resource_unavailable_try_again);
    }

    // The temporary file is created and named, and later renamed or removed,
    // with the cleanup signals blocked, so a signal always finds tempName and
    // the file in step.
    sigset_t cleanup, unblocked;
    sigemptyset(&cleanup);
    for (int sig : CleanupSignals)
        sigaddset(&cleanup, sig);
    sigprocmask(SIG_BLOCK, &cleanup, &unblocked);
    struct sigaction previous[std::size(CleanupSignals)];
    CatchCleanupSignals(previous);

    std::string temp;
    // A new list gets what a plain create gives it; the temporary file of an
    // existing one starts with no more access than the old list grants.
    int OutFile = CreateTempBeside(target, exists ? (old.st_mode & 0777) : 0666, temp);
    std::error_code err;
    if (OutFile < 0) {
        err = LastError();
    } else {
        tempName = temp.c_str();
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);

        if (exists)
            err = KeepModeAndOwner(OutFile, old);
        if (!err)
            err = WriteRecords(OutFile, pole);
        // Write-back errors may surface only here, and the data must be on disk
        // before the rename makes it the list.
        if (!err && fsync(OutFile) != 0)
            err = LastError();
        if (close(OutFile) != 0 && !err)
            err = LastError();

        sigprocmask(SIG_BLOCK, &cleanup, nullptr);
        if (!err && std::rename(temp.c_str(), target.c_str()) != 0)
            err = LastError();
        if (err)
            unlink(temp.c_str());
        tempName = nullptr;
    }
    RestoreCleanupSignals(previous);
    sigprocmask(SIG_SETMASK, &unblocked, nullptr);
    return err;
}

void ReadPolyList(ZZX* pole)
{
    const std::string name = PolyListName;

    std::ifstream InFile(PolyListName);
    if (!InFile) {
        if (errno == ENOENT)
            ReadFailed(name + " is not in this folder: run listmaker here first to write it");
        ReadFailed("cannot open " + name + ": " + std::strerror(errno));
    }

    ZZX f;
    ZZ mcoeff;
    for (int i = 0; i < PolyListLength; ++i) {
        const std::string record =
            "record " + std::to_string(i + 1) + " of " + std::to_string(PolyListLength);

        int pdeg = 0;
        InFile >> std::ws;
        if (InFile.bad())  // a directory, or an I/O error
            ReadFailed("cannot read " + name + ": " + std::strerror(errno));
        if (InFile.eof())
            ReadFailed(name + " ends before " + record);
        if (!(InFile >> pdeg))
            ReadFailed(name + ": " + record + " does not start with a degree (a whole number within the range of int)");

        clear(f);
        for (int j = 0; j <= pdeg; ++j) {
            if (!(InFile >> mcoeff))
                ReadFailed("bad ZZ input");
            SetCoeff(f, j, mcoeff);
        }
        pole[i] = f;
    }
}
