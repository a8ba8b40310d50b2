/*
 * Answers from build-time macros which kind of tools are tested and how to start them; programs
 * other than the two under test never get the runner.
 */
#include "tools.h"

#include "process.h"

bool tools_on_windows()
{
    return QK_TOOLS_ON_WINDOWS != 0;
}

std::string tool_separator()
{
    return tools_on_windows() ? "\\" : "/";
}

std::vector<std::string> tool_command(const std::string& program)
{
    const std::string runner = QK_TOOL_RUNNER;
    if (!runner.empty() && (program == quarry_program() || program == kalimba_program()))
        return {runner, program};
    return {program};
}
