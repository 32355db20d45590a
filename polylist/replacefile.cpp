#include "polylist/replacefile.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <iterator>

#include <fcntl.h>
#include <linux/posix_acl.h>
#include <linux/posix_acl_xattr.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

namespace {

std::error_code Error(int e)
{
    return {e, std::generic_category()};
}

std::error_code LastError()
{
    return Error(errno);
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
            return Error(ELOOP);

        std::string link(PATH_MAX, '\0');
        ssize_t n = readlink(path.c_str(), link.data(), link.size());
        if (n < 0)
            return LastError();
        if (static_cast<std::size_t>(n) == link.size())
            return Error(ENAMETOOLONG);
        link.resize(static_cast<std::size_t>(n));
        // A relative link is relative to the folder that holds it.
        if (link[0] != '/')
            link = FolderOf(path) + link;
        path = link;
    }
}

const char AclName[] = "system.posix_acl_access";

// The access ACL of fd's file, as the kernel stores it; empty when the file
// has none or its file system has no ACLs.
std::error_code ReadAcl(int fd, std::string& acl)
{
    for (;;) {
        acl.clear();
        ssize_t n = fgetxattr(fd, AclName, nullptr, 0);
        if (n < 0)
            return errno == ENODATA || errno == ENOTSUP ? std::error_code() : LastError();
        acl.resize(static_cast<std::size_t>(n));
        n = fgetxattr(fd, AclName, acl.data(), acl.size());
        if (n >= 0) {
            acl.resize(static_cast<std::size_t>(n));
            return {};
        }
        if (errno != ERANGE)  // ERANGE: it grew in between
            return LastError();
    }
}

// Runs that meet in one folder replace the file between one run's following
// of the links and its check; each such meeting costs a try.
const int MaxTries = 100;

// Finds the file that name finally names, as target, and whether it exists;
// of an existing one, also its status and access ACL. Fails where a plain
// overwrite through name would fail.
std::error_code FindTarget(const std::string& name, std::string& target, bool& exists,
                           struct stat& old, std::string& acl)
{
    for (int attempt = 0; attempt < MaxTries; ++attempt) {
        target = name;
        if (std::error_code err = FollowLinks(target, old, exists))
            return err;
        if (exists && S_ISDIR(old.st_mode))
            return Error(EISDIR);
        if (exists && !S_ISREG(old.st_mode))
            return Error(ENOTSUP);

        // Opening name, which changes nothing in the file, has the kernel
        // follow the links with its own checks (fs.protected_symlinks among
        // them), and shows all that would refuse an overwrite: permission
        // bits, an ACL, a read-only mount.
        int probe = open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (probe < 0) {
            if (errno != ENOENT)
                return LastError();
            if (!exists)
                return {};
            continue;  // the file went away in between
        }
        struct stat reached {};
        std::error_code err;
        bool same = false;
        if (fstat(probe, &reached) != 0)
            err = LastError();
        // Links into /proc can reach a pipe that the walk above cannot see.
        else if (!S_ISREG(reached.st_mode))
            err = Error(ENOTSUP);
        else if ((same = exists && reached.st_dev == old.st_dev && reached.st_ino == old.st_ino)) {
            old = reached;  // the same moment as the ACL
            err = ReadAcl(probe, acl);
        }
        close(probe);
        if (err || same)
            return err;
        // The file or a link on the way was replaced in between: follow the
        // links again.
    }
    return Error(EAGAIN);
}

// Creates a new file in target's folder, so that the rename stays on one file
// system. It is named after base plus a random suffix, which fits however long
// target's own name is. Gives the open descriptor, or -1 with errno set.
int CreateTempBeside(const std::string& target, const std::string& base, mode_t mode,
                     std::string& temp)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    const std::string prefix = FolderOf(target) + base + ".";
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

// Until the new file has the old one's group, and its ACL where it has one,
// the group bits would grant to the wrong users: with an ACL they are its
// mask, a bound for named users and groups, not the owning group's rights.
const mode_t NoGroupAccess = 0707;

// In an ACL in its stored form, gives the owning group the others' rights.
void GroupAsOthers(std::string& acl)
{
    std::size_t group = 0, others = 0;
    for (std::size_t at = sizeof(posix_acl_xattr_header);
         at + sizeof(posix_acl_xattr_entry) <= acl.size(); at += sizeof(posix_acl_xattr_entry)) {
        const unsigned tag = static_cast<unsigned char>(acl[at]) | static_cast<unsigned char>(acl[at + 1]) << 8;
        if (tag == ACL_GROUP_OBJ)
            group = at;
        else if (tag == ACL_OTHER)
            others = at;
    }
    if (group && others)
        acl.replace(group + 2, 2, acl, others + 2, 2);  // e_perm
}

// Gives the new file what an overwrite in place would keep: the old one's
// permission bits and access ACL, or no ACL where it had none, and, where the
// process may (root always, a user for a group of its own), its owner and
// group.
std::error_code KeepAccess(int fd, const struct stat& old, std::string acl)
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
    struct stat now {};
    if (fstat(fd, &now) != 0)
        return LastError();
    mode_t mode = old.st_mode & 0777;
    // The old group's rights are not for the process's own group, which gets
    // what it had among the others.
    if (now.st_gid != old.st_gid) {
        mode = (mode & NoGroupAccess) | (mode & 07) << 3;
        GroupAsOthers(acl);
    }

    // A folder's default ACL is for new files; the old file had none.
    if (acl.empty() && fremovexattr(fd, AclName) != 0 && errno != ENODATA && errno != ENOTSUP)
        return LastError();
    if (fchmod(fd, mode & (acl.empty() ? 0777 : NoGroupAccess)) != 0)
        return LastError();
    // Setting the ACL also sets the group bits to its mask.
    if (!acl.empty() && fsetxattr(fd, AclName, acl.data(), acl.size(), 0) != 0)
        return LastError();
    return {};
}

// Runs write on fd. What it throws is kept in thrown, to be passed on once
// the temporary file is gone and the signals are restored.
std::error_code WriteContents(int fd, const std::function<std::error_code(int fd)>& write,
                              std::exception_ptr& thrown)
{
    // Past the file-size limit a write must fail with EFBIG instead of killing
    // the process, so that the temporary file is removed and the old one kept.
    struct sigaction ignore {}, oldXfsz {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &oldXfsz);
    std::error_code err;
    try {
        err = write(fd);
    } catch (...) {
        thrown = std::current_exception();
        err = Error(ECANCELED);
    }
    sigaction(SIGXFSZ, &oldXfsz, nullptr);
    return err;
}

// An interrupt, a kill, a hang-up or an abort (NTL's end when memory runs
// out) while the temporary file exists removes it, and the process then ends
// by that signal as it would have anyway.
const int CleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGABRT};
std::atomic<const char*> tempName{nullptr};

extern "C" void RemoveTempAndDie(int sig)
{
    if (const char* name = tempName.load())
        unlink(name);
    signal(sig, SIG_DFL);
    raise(sig);  // delivered once the handler returns and sig is unblocked
}

sigset_t CleanupSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : CleanupSignals)
        sigaddset(&set, sig);
    return set;
}

// Catches only the signals left at their default: one that is ignored, as
// SIGHUP is under nohup, stays ignored and the run completes.
void CatchCleanupSignals(struct sigaction (&previous)[std::size(CleanupSignals)])
{
    struct sigaction cleanup {};
    cleanup.sa_handler = RemoveTempAndDie;
    cleanup.sa_mask = CleanupSet();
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

}  // namespace

std::error_code WriteAll(int fd, const std::string& text)
{
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return LastError();
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

std::error_code ReplaceFile(const std::string& name,
                            const std::function<std::error_code(int fd)>& write)
{
    std::string target;
    bool exists = false;
    struct stat old {};
    std::string acl;
    if (std::error_code err = FindTarget(name, target, exists, old, acl))
        return err;

    // The temporary file is created and named, and later renamed or removed,
    // with the cleanup signals blocked, so a signal always finds tempName and
    // the file in step.
    const sigset_t cleanup = CleanupSet();
    sigset_t unblocked;
    sigprocmask(SIG_BLOCK, &cleanup, &unblocked);
    struct sigaction previous[std::size(CleanupSignals)];
    CatchCleanupSignals(previous);

    std::string temp;
    // A new file gets what a plain create gives it; the temporary file of an
    // existing one starts with no more access than the old one grants.
    int fd = CreateTempBeside(target, name.substr(name.rfind('/') + 1),
                              exists ? (old.st_mode & NoGroupAccess) : 0666, temp);
    std::error_code err;
    std::exception_ptr thrown;
    if (fd < 0) {
        err = LastError();
    } else {
        tempName = temp.c_str();
        sigprocmask(SIG_SETMASK, &unblocked, nullptr);

        if (exists)
            err = KeepAccess(fd, old, acl);
        if (!err)
            err = WriteContents(fd, write, thrown);
        // Write-back errors may surface only here, and the data must be on disk
        // before the rename makes it the file.
        if (!err && fsync(fd) != 0)
            err = LastError();
        if (close(fd) != 0 && !err)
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
    if (thrown)
        std::rethrow_exception(thrown);
    return err;
}
