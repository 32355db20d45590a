// Times NTL's factorization of the polynomials in PolyList.txt.

#include <iostream>

#include <NTL/ZZXFactoring.h>

#include "polylist/polylist.h"

using namespace NTL;

int main()
{
    ZZX pole[PolyListLength];
    ZZX f;
    ZZ c;
    vec_pair_ZZX_long factors;

    ReadPolyList(pole);

    // The benchmark measures the exhaustive recombination of modular factors,
    // so van Hoeij's knapsack method stays off for every call.
    ZZXFac_van_Hoeij = 0;

    // The copy into f is part of the measured work; the results are dropped.
    double t = GetTime();
    for (int k = 0; k < PolyListLength; ++k) {
        f = pole[k];
        factor(c, factors, f, 0, 0);
    }
    t = GetTime() - t;

    std::cout << "total time BH: " << t << "\n";
    std::cout << "ZZXFac_van_Hoeij = " << ZZXFac_van_Hoeij;

    // Keeps a console window open until a number is typed. std::cin is tied
    // to std::cout, so the report is flushed before the read waits.
    long i = 0;
    std::cin >> i;

    if (!std::cout) {
        std::cerr << "factorbench: the report could not be written to standard output" << std::endl;
        return 1;
    }
    return 0;
}
