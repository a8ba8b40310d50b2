// Runs a built program as a child process, its standard output captured
// byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

struct run_result {
    int exit_status;           // the exit code, or 128 + signal number
    std::string output;        // everything written to standard output
    std::string error_output;  // everything written to standard error (run_program only)
};

// Runs program with args in directory cwd; standard output and standard
// error go to pipes of their own, standard input is empty. A non-zero address_space_limit caps the child's
// address space (bytes), so an allocation beyond it fails. A non-zero
// file_size_limit caps the size of every file the child writes (bytes),
// with SIGXFSZ ignored, so a write past it fails instead of ending the child.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd, size_t address_space_limit = 0,
                       uint64_t file_size_limit = 0);

// The same, with QK_STOP_AT=stage in the program's environment: when the
// run stops itself at that stage (see platform_stop_at), act is called with
// its pid while it stands still there, and the run is continued once act
// returns; a signal act sent it is taken then. stopped tells whether the
// run stopped at all. The test acts at the run's own point: no race.
run_result run_program_stopped_at(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& cwd, const char* stage,
                                  const std::function<void(int pid)>& act, bool& stopped);

// The same as run_program, but a run still going after `bound` is ended
// (SIGKILL); ended tells whether it ended of itself. Given a bound far
// beyond what the run needs, a run that would go on for hours fails its
// test instead of holding it up.
run_result run_program_within(const std::string& program, const std::vector<std::string>& args,
                              const std::filesystem::path& cwd, std::chrono::seconds bound, bool& ended);

// True when the build runs under AddressSanitizer or ThreadSanitizer, whose
// shadow memory cannot live under an address-space limit.
bool built_with_sanitizer_shadow();

// The same, with standard output on a pseudo-terminal. on_output is called
// with everything read so far each time more arrives, and with the child's
// pid; it may block the test until it has seen what it waits for.
run_result run_program_on_terminal(
    const std::string& program, const std::vector<std::string>& args, const std::filesystem::path& cwd,
    const std::function<void(const std::string& so_far, int pid)>& on_output = {});

// The same, with the pseudo-terminal as the child's controlling terminal
// too (a session of its own): what it writes to /dev/tty, or to a node of
// that device, arrives among its standard output.
run_result run_program_on_controlling_terminal(const std::string& program, const std::vector<std::string>& args,
                                               const std::filesystem::path& cwd);

// Standard output that fails, for runs whose console text is lost.
enum class broken_output {
    closed,         // descriptor 1 closed when the program starts
    all_closed,     // descriptors 0, 1 and 2 closed when it starts
    reader_gone,    // a pipe whose reading end is closed: writes fail (EPIPE)
    full_device,    // /dev/full: writes fail (ENOSPC)
};

// Runs program with args in directory cwd, its standard output broken as
// given, and returns its exit status as run_result holds it.
int run_program_with_broken_output(const std::string& program, const std::vector<std::string>& args,
                                   const std::filesystem::path& cwd, broken_output how);

// Paths of the programs under test, set by the build.
std::string quarry_program();
std::string kalimba_program();
