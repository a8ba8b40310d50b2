// An archive with every layout quirk that extraction takes in its stride,
// for the tests of what extraction does with each entry, of the listing
// beside it, and of repacking its extraction.
#pragma once

#include "bytes.h"

// Its entries, in table order, their data in that order with gaps after
// entries 0, 3 and 8:
//   0 "zebra.txt"       stored
//   1 "TUNE.IMC"        MCMP: a raw block and two VIMA blocks
//   2 "apple.txt"       stored; its record and the next one's lead to one name,
//   3 "apple.txt"       whose file is this later entry's
//   4 "empty.dat"       of no bytes
//   5 "../outside.txt"  leads outside the target
//   6 (no name)         its name_offset lies outside the name table
//   7 "twice.txt"       stored, one name twice as well
//   8 "twice.txt"       the later one
// The header's and the records' unused bytes are not zero.
bytes quirky_archive();
