// What the process tests need to know of the tools they start: the tools
// built beside the tests, or (QK_WINDOWS_TOOLS_DIR) the Windows tools of a
// cross build, each started through the runner QK_TOOL_RUNNER.
#pragma once

#include <string>
#include <vector>

// True when the tools under test are the Windows programs.
bool tools_on_windows();

// The separator the tools put between a directory and a name they append
// to it: "/" on POSIX, "\" on Windows.
std::string tool_separator();

// The command line that starts program: the runner and the program for a
// Windows tool, the program alone otherwise.
std::vector<std::string> tool_command(const std::string& program);
