#include "polylist/polylist.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <sys/stat.h>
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

[[noreturn]] void ReadFailed(const std::string& why)
{
    std::cerr << why << std::endl;
    std::exit(EXIT_FAILURE);
}

}  // namespace

std::error_code WritePolyList(const ZZX* pole)
{
    std::string temp = std::string(PolyListName) + ".XXXXXX";
    int OutFile = mkstemp(temp.data());
    if (OutFile < 0)
        return LastError();

    std::error_code err;
    // mkstemp creates the file readable by its owner only; the list should get
    // the mode that a plainly created file would.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(OutFile, 0666 & ~mask) != 0)
        err = LastError();

    // Past the file-size limit a write must fail with EFBIG instead of killing
    // the process, so that the temporary file is removed and the old list kept.
    void (*oldXfsz)(int) = std::signal(SIGXFSZ, SIG_IGN);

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
        if (!WriteAll(OutFile, record.str()))
            err = LastError();
    }

    std::signal(SIGXFSZ, oldXfsz);

    // Write-back errors may surface only here, and the data must be on disk
    // before the rename makes it the list.
    if (!err && fsync(OutFile) != 0)
        err = LastError();
    if (close(OutFile) != 0 && !err)
        err = LastError();
    if (!err && std::rename(temp.c_str(), PolyListName) != 0)
        err = LastError();
    if (err)
        unlink(temp.c_str());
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
