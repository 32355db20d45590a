#include "polylist/polylist.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "polylist/replacefile.h"

using NTL::ZZ;
using NTL::ZZX;

namespace {

std::error_code WriteRecords(int fd, const ZZX* pole)
{
    // NTL's own allocations abort the process when memory runs out, which the
    // replacement cleans up after. The standard library's throw instead: the
    // stream's buffer, which only marks the stream failed, and the copy of the
    // record's text. A cut record must not pass.
    try {
        ZZX f;
        for (int i = 0; i < PolyListLength; ++i) {
            f = pole[i];
            int d = static_cast<int>(deg(f));
            std::ostringstream record;
            record << d << " ";
            for (int j = 0; j <= d; ++j)
                record << coeff(f, j) << " ";
            if (i < PolyListLength - 1)
                record << "\n";
            if (!record)
                return std::make_error_code(std::errc::not_enough_memory);
            if (std::error_code err = WriteAll(fd, record.str()))
                return err;
        }
    } catch (const std::bad_alloc&) {
        return std::make_error_code(std::errc::not_enough_memory);
    }
    return {};
}

[[noreturn]] void ReadFailed(const std::string& why)
{
    std::cerr << why << std::endl;
    std::exit(EXIT_FAILURE);
}

}  // namespace

std::error_code WritePolyList(const ZZX* pole)
{
    return ReplaceFile(PolyListName, [pole](int fd) { return WriteRecords(fd, pole); });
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
