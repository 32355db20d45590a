// Writes the benchmark's workload to PolyList.txt: 100 products of 100 random
// polynomials a0 + a1*x with coefficients below 1000.

#include <iostream>
#include <system_error>

#include <NTL/ZZX.h>

#include "polylist/polylist.h"

using namespace NTL;

int main()
{
    const int factorCount = 100;

    ZZX pompole[factorCount];
    ZZX pole[PolyListLength];
    ZZ s;
    ZZ a;
    ZZ mez;

    // NTL's timer counts from the start of the process, so the seed is 0 in a
    // normal start and every run writes the same list.
    s = static_cast<long>(GetTime());
    SetSeed(s);

    mez = 1000;
    for (int i = 0; i < PolyListLength; ++i) {
        pole[i] = 1;
        for (int j = 0; j < factorCount; ++j) {
            // pompole[j] still holds the factor of the previous entry; setting
            // both of its coefficients makes it exactly a0 + a1*x.
            for (int k = 0; k < 2; ++k) {
                RandomBnd(a, mez);
                SetCoeff(pompole[j], k, a);
            }
            pole[i] = pole[i] * pompole[j];
        }
    }

    std::error_code err = WritePolyList(pole);
    if (err) {
        std::cerr << "listmaker: cannot write " << PolyListName << ": " << err.message() << std::endl;
        return 1;
    }
    return 0;
}
