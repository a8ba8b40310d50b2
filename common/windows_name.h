// What Windows takes as the name of an ordinary file, on every platform:
// extraction on Windows asks it of each entry, and packing asks it of every
// name on each platform alike, so that an archive packed anywhere extracts
// on Windows and two platforms pack the same tree into the same bytes.
#pragma once

// Whether a relative name, "/" and "\" both separating its components,
// names an ordinary file on Windows under exactly that name: no device
// name (CON, NUL, COM0 to COM9, LPT1, ... in any letter case and with any
// extension, and COM and LPT with a superscript digit, as the ANSI code
// page's byte or in UTF-8), no ":" (an alternate data stream or a drive),
// no component that ends in "." or " " (Windows strips them; "." and ".."
// themselves aside).
bool windows_name_is_plain_file(const char* name);

// Whether the last component of a path ("/" and "\" both separating) is a
// device name alone (CON, NUL, COM1, ... in any letter case, with no
// extension): every Windows takes it as that device in any directory.
bool windows_name_is_device(const char* path);

// Whether the name holds a byte that no Windows file name may hold: a
// control byte (1 to 31) or one of < > " | ? *.
bool windows_name_has_forbidden_byte(const char* name);

// Orders two relative names as Windows tells files apart: A to Z as a to z
// and "/" as "\"; 0 when both name one file there. Other bytes compare as
// they are.
int windows_name_compare(const char* a, const char* b);
