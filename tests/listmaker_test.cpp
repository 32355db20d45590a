#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <NTL/ZZX.h>

#include <fcntl.h>
#include <grp.h>
#include <linux/posix_acl.h>
#include <pwd.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "polylist/polylist.h"
#include "support.h"

using NTL::ZZ;
using NTL::ZZX;

namespace {

using ListmakerRun = InScratchDir;

// How listmaker's one line on a failed write begins.
const std::string CannotWrite = "listmaker: cannot write PolyList.txt: ";

// What the tests put in place as the old list.
const std::string OldList = "0 1 \n";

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
            WriteFile(PolyListName, OldList);

        Outcome o = RunProgram(Listmaker, "", c.inChild);
        EXPECT_NE(o.status, 0);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err.rfind(CannotWrite, 0), 0u) << o.err;
        EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
        if (c.directoryInTheWay)
            EXPECT_TRUE(std::filesystem::is_directory(PolyListName));
        else
            EXPECT_EQ(ReadFile(PolyListName), OldList);
        EXPECT_EQ(ListDir(), std::vector<std::string>{PolyListName});
    }

    // A working directory that no longer exists.
    std::filesystem::create_directory("gone");
    Outcome o = RunProgram(Listmaker, "", [] {
        if (chdir("gone") != 0 || rmdir("../gone") != 0)
            _exit(99);
    });
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.err.rfind(CannotWrite, 0), 0u) << o.err;
}

// The bytes that a run of listmaker writes.
std::string FreshList()
{
    std::filesystem::create_directory("fresh");
    std::filesystem::current_path("fresh");
    Outcome o = RunProgram(Listmaker);
    std::filesystem::current_path("..");
    EXPECT_EQ(o.status, 0) << o.err;
    std::string list = ReadFile("fresh/PolyList.txt");
    std::filesystem::remove_all("fresh");
    return list;
}

// For a child: the kernel sends it sig the moment a file is first created in
// its working folder, which is when listmaker creates its temporary file. A
// child that cannot ask for this ends with status 99.
std::function<void()> SignalOnCreate(int sig)
{
    return [sig] {
        int folder = open(".", O_RDONLY);
        if (fcntl(folder, F_SETSIG, sig) != 0 || fcntl(folder, F_NOTIFY, DN_CREATE) != 0)
            _exit(99);
    };
}

TEST_F(ListmakerRun, WritesThroughLinksToTheFileTheyName)
{
    namespace fs = std::filesystem;
    const std::string fresh = FreshList();
    // Every list below ends up in store/, so a temporary file made in the
    // working folder ends the run with SIGUSR1.
    const std::function<void()> noFileHere = SignalOnCreate(SIGUSR1);
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link, target
        std::string file;  // where the list must end up
        bool fileExists;
    };
    const Case cases[] = {
        {"a link into a folder", {{"PolyList.txt", "store/PolyList.txt"}}, "store/PolyList.txt", true},
        {"a dangling link", {{"PolyList.txt", "store/new.txt"}}, "store/new.txt", false},
        {"a chain: relative to each link's folder, then absolute",
         {{"PolyList.txt", "store/a"}, {"store/a", "b"}, {"store/b", dir + "/store/list"}}, "store/list", true},
        {"a target with a name as long as a name may be",
         {{"PolyList.txt", "store/" + std::string(255, 'n')}}, "store/" + std::string(255, 'n'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all("store");
        fs::remove(PolyListName);
        fs::create_directory("store");
        for (const auto& [link, target] : c.links)
            fs::create_symlink(target, link);
        if (c.fileExists)
            WriteFile(c.file, OldList);

        Outcome o = RunProgram(Listmaker, "", noFileHere);
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_TRUE(ReadFile(c.file) == fresh) << c.file << " does not hold the new list";
        for (const auto& [link, target] : c.links)
            EXPECT_TRUE(fs::is_symlink(link)) << link << " is no longer a link";
        std::vector<std::string> inStore = {fs::path(c.file).filename().string()};
        for (const auto& [link, target] : c.links)
            if (link.rfind("store/", 0) == 0)
                inStore.push_back(link.substr(6));
        std::sort(inStore.begin(), inStore.end());
        EXPECT_EQ(ListDir("store"), inStore);
        EXPECT_EQ(ListDir(), (std::vector<std::string>{PolyListName, "store"}));
    }

    // Links that lead to no file the list can replace. The child holds both
    // ends of a pipe at descriptors 20 and 21, which it can reach through
    // /proc, though no walk along the links can.
    fs::remove_all("store");
    fs::remove(PolyListName);
    fs::create_symlink("other", PolyListName);
    struct Failure {
        const char* name;
        const char* reason;
        std::function<void()> makeOther;
    };
    const Failure failures[] = {
        {"a loop", "Too many levels of symbolic links", [] { fs::create_symlink(PolyListName, "other"); }},
        {"a named pipe", "Operation not supported", [] { ASSERT_EQ(mkfifo("other", 0644), 0); }},
        {"a pipe through /proc", "Operation not supported", [] { fs::create_symlink("/proc/self/fd/20", "other"); }},
    };
    const std::function<void()> withPipe = [&] {
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], 20) != 20 || dup2(ends[0], 21) != 21)
            _exit(99);
        noFileHere();
    };
    for (const Failure& c : failures) {
        SCOPED_TRACE(c.name);
        fs::remove("other");
        c.makeOther();
        const fs::file_type type = fs::symlink_status("other").type();
        Outcome o = RunProgram(Listmaker, "", withPipe);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err, CannotWrite + c.reason + "\n");
        EXPECT_EQ(fs::symlink_status("other").type(), type);
        EXPECT_EQ(ListDir(), (std::vector<std::string>{PolyListName, "other"}));
    }
}

const char AclName[] = "system.posix_acl_access";

// An access ACL in the binary form of its extended attribute: the version,
// then entries of tag, permissions and id, sorted by tag and then id.
const std::uint32_t NoId = 0xFFFFFFFF;
std::string Acl(std::initializer_list<std::array<std::uint32_t, 3>> entries)
{
    std::string acl;
    auto put = [&](std::uint32_t v, int bytes) {
        for (int b = 0; b < bytes; ++b)
            acl += static_cast<char>(v >> 8 * b & 0xFF);
    };
    put(2, 4);
    for (const auto& [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return acl;
}

std::string ReadAcl(const char* path)
{
    std::string acl(256, '\0');
    ssize_t n = getxattr(path, AclName, acl.data(), acl.size());
    acl.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return acl;
}

TEST_F(ListmakerRun, KeepsWhatAnOverwriteWouldKeep)
{
    namespace fs = std::filesystem;
    // Root passes every permission bit, so as root a run as another user runs
    // as nobody, and the folder and the old list belong to nobody.
    const bool root = geteuid() == 0;
    const passwd* nobody = getpwnam("nobody");
    if (root) {
        ASSERT_TRUE(nobody) << "the tests need the account nobody when run as root";
        for (fs::path p = fs::path(dir).parent_path();; p = p.parent_path()) {
            if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
                GTEST_SKIP() << "nobody cannot reach " << dir;
            if (p == p.root_path())
                break;
        }
    }
    const uid_t other = root ? nobody->pw_uid : geteuid();
    const gid_t otherGroup = root ? nobody->pw_gid : getegid();
    const gid_t extraGroup = 4242;  // root lets nobody belong to it

    const std::string fresh = FreshList();
    fs::permissions(dir, fs::perms(0711));
    fs::create_directory("bin");
    const std::string program = dir + "/bin/listmaker";
    fs::copy_file(Listmaker, program);

    // With an ACL the group bits of the mode are its mask: the owning group
    // has no access in the first and read in the second, not what the mask
    // says. In the third, nobody may write the list as a named user.
    const std::uint32_t namedUser = 4243;
    auto acl = [](std::uint32_t user, std::uint32_t userPerm, std::uint32_t groupPerm, std::uint32_t mask) {
        return Acl({{ACL_USER_OBJ, 6, NoId}, {ACL_USER, userPerm, user}, {ACL_GROUP_OBJ, groupPerm, NoId},
                    {ACL_MASK, mask, NoId}, {ACL_OTHER, 0, NoId}});
    };
    const std::string readForOne = acl(namedUser, 4, 0, 4);
    const std::string writeForOne = acl(namedUser, 6, 4, 6);
    const std::string nobodyWrites = acl(other, 6, 4, 6);

    // The lists of OutsideGroup and InExtraGroup belong to root and group
    // extraGroup; only a run InExtraGroup may pass the new list to that group.
    enum RunAs { Self, Other, InExtraGroup, OutsideGroup };
    struct Case {
        const char* name;
        mode_t listMode;
        mode_t folderMode;
        RunAs runAs;
        bool rootOnly;
        const char* err;             // empty when the list is replaced
        std::string acl = "";        // the old list's
        std::string folderAcl = "";  // the folder's default ACL
        mode_t newMode = 0;          // where it is not listMode
        std::string newAcl = "";     // where it is not acl
    };
    const Case cases[] = {
        {"a write-protected list", 0444, 0755, Other, false, "Permission denied"},
        {"a folder it may not write", 0644, 0555, Other, false, "Permission denied"},
        {"the mode, through a umask, and the owner", 0646, 0755, Self, false, ""},
        {"root replaces a write-protected list", 0444, 0755, Self, true, ""},
        {"a user passes the list to a group of its own", 0664, 0755, InExtraGroup, true, ""},
        {"an ACL that lets another user read", 0640, 0755, Self, false, "", readForOne},
        {"an ACL that lets another user read and write", 0660, 0755, Self, false, "", writeForOne},
        {"a folder's default ACL, which only a new file takes", 0640, 0755, Self, false, "", "", writeForOne},
        {"a group it is not in keeps the group's rights from its own group", 0662, 0755, OutsideGroup, true, "",
         "", "", 0622},
        {"so does an ACL that lets it write", 0660, 0755, OutsideGroup, true, "", nobodyWrites, "", 0,
         acl(other, 6, 0, 6)},
    };
    bool noAcls = false;
    for (const Case& c : cases) {
        if (c.rootOnly && !root)
            continue;
        SCOPED_TRACE(c.name);
        fs::create_directory("run");
        fs::current_path("run");
        const bool rootsList = c.runAs == InExtraGroup || c.runAs == OutsideGroup;
        const uid_t owner = rootsList ? 0 : other;
        const gid_t group = rootsList ? extraGroup : otherGroup;
        WriteFile(PolyListName, OldList);
        ASSERT_EQ(chown(PolyListName, owner, group), 0);
        ASSERT_EQ(chmod(PolyListName, c.listMode), 0);
        ASSERT_EQ(chown(".", other, otherGroup), 0);
        ASSERT_EQ(chmod(".", c.folderMode), 0);
        auto setAcl = [](const char* path, const char* kind, const std::string& value) {
            return value.empty() || setxattr(path, kind, value.data(), value.size(), 0) == 0;
        };
        if (!setAcl(PolyListName, AclName, c.acl) || !setAcl(".", "system.posix_acl_default", c.folderAcl)) {
            ASSERT_EQ(errno, ENOTSUP) << std::strerror(errno);
            noAcls = true;
            fs::current_path(dir);
            fs::remove_all("run");
            continue;
        }

        const bool switchUser = root && c.runAs != Self;
        Outcome o = RunProgram(program, "", [&] {
            umask(077);
            if (switchUser && (setgroups(c.runAs == InExtraGroup ? 1 : 0, &extraGroup) != 0 ||
                               setgid(otherGroup) != 0 || setuid(other) != 0))
                _exit(99);
        });
        struct stat st {};
        EXPECT_EQ(stat(PolyListName, &st), 0);
        if (*c.err) {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.err, CannotWrite + c.err + "\n");
            EXPECT_EQ(ReadFile(PolyListName), OldList);
            EXPECT_EQ(st.st_mode & 07777, c.listMode);
            EXPECT_EQ(st.st_uid, owner);
            EXPECT_EQ(st.st_gid, group);
        } else {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_TRUE(ReadFile(PolyListName) == fresh) << "the list was not replaced";
            EXPECT_EQ(st.st_mode & 07777, c.newMode ? c.newMode : c.listMode);
            // A user cannot give the list away, only pass it to its group.
            EXPECT_EQ(st.st_uid, switchUser ? other : owner);
            EXPECT_EQ(st.st_gid, c.runAs == OutsideGroup ? otherGroup : group);
            EXPECT_TRUE(ReadAcl(PolyListName) == (c.newAcl.empty() ? c.acl : c.newAcl))
                << "the list has not the ACL it should";
        }
        chmod(".", 0755);
        EXPECT_EQ(ListDir(), std::vector<std::string>{PolyListName});
        fs::current_path(dir);
        fs::remove_all("run");
    }
    if (noAcls)
        GTEST_SKIP() << "the ACL cases need a file system with ACLs for " << dir;
}

TEST_F(ListmakerRun, LeavesNothingBehindWhenASignalEndsIt)
{
    const std::string fresh = FreshList();
    struct Case {
        int sig;
        bool ignored;  // as under nohup
    };
    const Case cases[] = {{SIGINT, false}, {SIGTERM, false}, {SIGHUP, false}, {SIGABRT, false}, {SIGHUP, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.ignored ? ", ignored" : ""));
        WriteFile(PolyListName, OldList);
        const std::function<void()> signalOnCreate = SignalOnCreate(c.sig);
        Outcome o = RunProgram(Listmaker, "", [&] {
            if (c.ignored)
                std::signal(c.sig, SIG_IGN);
            signalOnCreate();
        });
        EXPECT_EQ(o.err, "");
        if (c.ignored) {
            EXPECT_EQ(o.status, 0);
            EXPECT_TRUE(ReadFile(PolyListName) == fresh) << "the list was not replaced";
        } else {
            EXPECT_EQ(o.signal, c.sig) << "status " << o.status;
            EXPECT_EQ(ReadFile(PolyListName), OldList);
        }
        EXPECT_EQ(ListDir(), std::vector<std::string>{PolyListName});
    }
}

TEST_F(ListmakerRun, TwoRunsAtOnceLeaveOneWholeList)
{
    const std::string fresh = FreshList();
    WriteFile(PolyListName, OldList);
    ASSERT_EQ(chmod(PolyListName, 0664), 0);
    // The first run stops once its temporary file exists, and the second runs
    // whole in the meantime.
    Process first = Start(Listmaker, SignalOnCreate(SIGSTOP));
    int wstatus = 0;
    ASSERT_EQ(waitpid(first.pid, &wstatus, WUNTRACED), first.pid);
    ASSERT_TRUE(WIFSTOPPED(wstatus)) << "the first run ended with status " << wstatus;
    // Until it has the old list's group, the new one grants its group nothing.
    const std::vector<std::string> names = ListDir();
    ASSERT_EQ(names.size(), 2u);
    struct stat temp {};
    ASSERT_EQ(stat(names[1].c_str(), &temp), 0);
    EXPECT_EQ(temp.st_mode & 070, 0u) << names[1];
    Outcome second = RunProgram(Listmaker);
    kill(first.pid, SIGCONT);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(Finish(first).status, 0);
    EXPECT_TRUE(ReadFile(PolyListName) == fresh) << "the list is not whole";
    EXPECT_EQ(ListDir(), std::vector<std::string>{PolyListName});
}

// Runs listmaker traced, and calls meanwhile(n) as it is about to open
// PolyList.txt for the n-th time for writing without creating it: the check
// that comes after it has followed the links. What meanwhile does falls
// between the two, without a race; checks counts the calls. Where the machine
// does not let a test trace its child so, the status is 98.
Outcome RunStoppedAtEachCheck(const std::function<void(int n)>& meanwhile, int& checks)
{
    checks = 0;
    Process p = Start(Listmaker, [] {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(98);
    });
    int ws = 0;
    // A traced child stops at the exec.
    if (waitpid(p.pid, &ws, 0) != p.pid || !WIFSTOPPED(ws)) {
        for (int fd : {p.in, p.out, p.err})
            close(fd);
        Outcome ended;
        ended.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
        return ended;
    }
    auto end = [&](int status) {
        kill(p.pid, SIGKILL);
        Outcome o = Finish(p);
        o.status = status;
        return o;
    };
    if (ptrace(PTRACE_SETOPTIONS, p.pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0)
        return end(98);
    for (long pass = 0;;) {  // pass: a signal for the child
        if (ptrace(PTRACE_SYSCALL, p.pid, nullptr, pass) != 0) {
            ADD_FAILURE() << "ptrace: " << std::strerror(errno);
            return end(-1);
        }
        pass = 0;
        if (waitpid(p.pid, &ws, 0) != p.pid || !WIFSTOPPED(ws))
            break;  // ended without the exit stop, which Finish reports
        if (ws >> 8 == (SIGTRAP | PTRACE_EVENT_EXIT << 8)) {
            ptrace(PTRACE_DETACH, p.pid, nullptr, 0);  // Finish collects the exit
            break;
        }
        if (WSTOPSIG(ws) != (SIGTRAP | 0x80)) {
            pass = WSTOPSIG(ws);
            continue;
        }
        __ptrace_syscall_info call {};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, p.pid, sizeof call, &call) <= 0)
            return end(98);  // before Linux 5.3
        if (call.op != PTRACE_SYSCALL_INFO_ENTRY || call.entry.nr != SYS_openat)
            continue;
        char path[sizeof PolyListName] = {};
        iovec local{path, sizeof path};
        iovec remote{reinterpret_cast<void*>(call.entry.args[1]), sizeof path};
        const auto flags = static_cast<int>(call.entry.args[2]);
        if (process_vm_readv(p.pid, &local, 1, &remote, 1, 0) == sizeof path &&
            std::memcmp(path, PolyListName, sizeof path) == 0 && (flags & O_ACCMODE) == O_WRONLY &&
            !(flags & O_CREAT)) {
            try {
                meanwhile(++checks);
            } catch (...) {
                end(-1);
                throw;
            }
        }
    }
    return Finish(p);
}

TEST_F(ListmakerRun, FollowsTheLinksAgainWhenTheListIsReplacedMeanwhile)
{
    namespace fs = std::filesystem;
    const std::string fresh = FreshList();
    // A list that appears or changes meanwhile has mode 0600, which the new
    // list must take from it.
    auto appear = [](const std::string& name) {
        WriteFile(name, OldList);
        fs::permissions(name, fs::perms(0600));
    };
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void(int)> meanwhile;  // called with the number of the check
        const char* err;                     // empty when the list is replaced
        std::vector<std::string> left;       // what the folder holds afterwards
    };
    const Case cases[] = {
        {"another run renames its list into place", [] { WriteFile(PolyListName, OldList); },
         [&](int n) {
             if (n == 1) {
                 appear("theirs");
                 fs::rename("theirs", PolyListName);
             }
         },
         "", {PolyListName}},
        {"another process changes the list's mode", [] { WriteFile(PolyListName, OldList); },
         [](int n) {
             if (n == 1)
                 fs::permissions(PolyListName, fs::perms(0600));
         },
         "", {PolyListName}},
        {"another run writes the first list", [] {},
         [&](int n) {
             if (n == 1)
                 appear(PolyListName);
         },
         "", {PolyListName}},
        {"a link that another process points elsewhere on every try",
         [] {
             fs::create_directory("store");
             WriteFile("store/a", OldList);
             WriteFile("store/b", OldList);
             fs::create_symlink("store/a", PolyListName);
         },
         [](int n) {
             fs::create_symlink(n % 2 ? "store/b" : "store/a", "next");
             fs::rename("next", PolyListName);
         },
         "Resource temporarily unavailable", {PolyListName, "store"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : ListDir())
            fs::remove_all(name);
        c.before();
        int checks = 0;
        Outcome o = RunStoppedAtEachCheck(c.meanwhile, checks);
        if (o.status == 98)
            GTEST_SKIP() << "this machine does not let a test trace its child's system calls";
        if (*c.err) {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.err, CannotWrite + c.err + "\n");
            EXPECT_GT(checks, 1) << "it gave up without trying again";
            EXPECT_TRUE(fs::is_symlink(PolyListName));
            EXPECT_TRUE(ReadFile("store/a") == OldList && ReadFile("store/b") == OldList);
        } else {
            EXPECT_EQ(o.status, 0) << o.err;
            EXPECT_TRUE(ReadFile(PolyListName) == fresh) << "the list was not replaced";
            EXPECT_EQ(fs::status(PolyListName).permissions(), fs::perms(0600));
        }
        EXPECT_EQ(ListDir(), c.left);
    }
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
