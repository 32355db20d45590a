// The polynomial list file: the only thing listmaker and factorbench share.
//
// PolyList.txt, in the working directory, holds PolyListLength records, one
// per polynomial and in list order. A record is the degree (-1 for the zero
// polynomial), then the coefficients from the constant term up, each field
// followed by one blank; records 0 to 98 end with a newline, the last one
// with nothing. The reader takes any white space between fields.
#pragma once

#include <system_error>

#include <NTL/ZZX.h>

inline constexpr int PolyListLength = 100;
inline constexpr char PolyListName[] = "PolyList.txt";

// Stores pole[0] to pole[PolyListLength - 1] as PolyListName, which
// ReplaceFile replaces whole, through symbolic links. On failure an existing
// list is left as it was; the result says what went wrong.
[[nodiscard]] std::error_code WritePolyList(const NTL::ZZX* pole);

// Fills pole[0] to pole[PolyListLength - 1] from PolyListName. When the file
// is missing or does not hold a full list, this writes one line to stderr and
// ends the process with a failure status: the caller never goes on with a
// list that was not read.
void ReadPolyList(NTL::ZZX* pole);
