// kalimba's console lines that several test files expect, spelled out here
// rather than taken from the tool's own texts, so that a changed byte fails
// a test.
#pragma once

#include <string>

namespace kalimba_lines {

inline const std::string USAGE =
    "usage: KALIMBA imcfile [wavfile] [options]\n\n"
    "options: -d = delete source file after conversion\n";
// The usage text after the line that names a problem of the options.
inline const std::string USAGE_WITH_OPTIONS =
    "usage: KALIMBA [options] imcfile [wavfile] [-d]\n"
    "       KALIMBA -m [options] imcfile...\n"
    "options: -c, -d, -h, -I, -k, -m, -o DIR, -q, -V, --json, --to-imc, --like IMC; KALIMBA -h tells each.\n";
inline const std::string SAME_NAME = "ERROR: Input and output file have the same name.\n";
inline const std::string DONE = "done!\n\n";

// The progress line up to its first dot.
inline std::string converting(const std::string& source, const std::string& target)
{
    return "\xFE Converting \"" + source + "\" to \"" + target + "\".";
}

inline std::string not_imus(const std::string& source)
{
    return "ERROR: The file \"" + source + "\" is not a valid IMC/IMU.\n";
}

}  // namespace kalimba_lines
