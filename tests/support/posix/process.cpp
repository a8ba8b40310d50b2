/*
 * Runs a program in a forked child whose standard output goes to a pipe, a pseudo-terminal or a
 * broken descriptor, and reduces its end to one status number. The piped runs share start_program
 * for the child's setup and drain_both for reading, while the terminal runs share run_on_terminal
 * and drain. The parent drops its copies of the child's ends right after the fork, since end of
 * file depends on it, and reads while the child is still running so that a full pipe cannot block
 * it. Statuses 125 to 127 can come from the child's own setup, when the program never started.
 */
#include "process.h"

#include "tools.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Replaces the child with the program; a Windows tool starts through its
// runner, with its own path first.
[[noreturn]] void exec_command(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> command = tool_command(program);
    command.insert(command.end(), args.begin(), args.end());
    // These pointers lead into the strings of command, which must therefore stay unchanged until
    // execv has taken them.
    std::vector<char*> argv;
    for (std::string& arg : command)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // execv returns only when it fails, and it takes argv[0] as a path without searching PATH.
    execv(argv[0], argv.data());
    // _exit skips the exit handlers and the stdio flush, which in a forked child would write out
    // the parent's buffered text a second time.
    _exit(127);
}

[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd)
{
    // This runs after the fork, so the test's own directory stays as it was; a relative program
    // path is resolved against cwd from here on.
    if (chdir(cwd.c_str()) != 0)
        _exit(126);
    // Reading /dev/null gives end of file at once, so a program that asks for input does not wait
    // on the test's terminal.
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) {
        dup2(null_in, STDIN_FILENO);
        close(null_in);
    }
    exec_command(program, args);
}

// Reaps the child, so it can be called once per pid. An exit code of 3 gives 3, and an end by
// SIGKILL (signal 9) gives 128 + 9 = 137.
int wait_status(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

// Reads the descriptor until end of file (or EIO, which a terminal reports
// once the child side is gone).
void drain(int fd, std::string& output, int pid,
           const std::function<void(const std::string&, int)>& on_output)
{
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        output.append(buffer, static_cast<size_t>(got));
        // Nothing is read while the callback runs, so a child that fills the terminal's buffer
        // meanwhile waits until it returns.
        if (on_output)
            on_output(output, pid);
    }
}

// Milliseconds from now to deadline, at least 0.
int milliseconds_until(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll takes a negative timeout as no limit at all, so a deadline already past must become 0.
    // The cast above drops fractions: 1500 microseconds left give 1, 400 give 0.
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Reads two descriptors until both reach end of file, whichever has data
// first, so that a child that fills one pipe never waits on the other. With
// a deadline, a child that is still writing then (its pipes open) is ended
// (SIGKILL), and killed is set.
void drain_both(int out_fd, std::string& output, int err_fd, std::string& error_output, pid_t pid = -1,
                const std::chrono::steady_clock::time_point* deadline = nullptr, bool* killed = nullptr)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&output, &error_output};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        // A deadline needs pid and killed as well. Once the child is killed the wait has no limit
        // again, so the loop runs on to end of file instead of killing twice.
        const bool bounded = deadline != nullptr && !*killed;
        const int ready = poll(fds, 2, bounded ? milliseconds_until(*deadline) : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0 && bounded) {
            // The loop continues after the kill, so that what the child had already written to the
            // pipes is still collected.
            kill(pid, SIGKILL);
            *killed = true;
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event counts, not just POLLIN: a pipe closed with nothing left in it may report
            // only POLLHUP, and the read below then finds its end.
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // poll skips entries with a negative descriptor, so the finished pipe stays in the
                // array without waking the loop again. Closing the real descriptor is left to the
                // caller.
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            sinks[i]->append(buffer, static_cast<size_t>(got));
        }
    }
}

// Limits and environment of a started program.
struct start_options {
    size_t address_space_limit;  // bytes, 0 for none
    uint64_t file_size_limit;    // bytes, 0 for none
    const char* stage;           // QK_STOP_AT, nullptr for none
};

// Starts program with args in cwd, standard input empty; out and err are
// the reading ends of its standard output and standard error.
pid_t start_program(const std::string& program, const std::vector<std::string>& args,
                    const std::filesystem::path& cwd, const start_options& options, int& out, int& err)
{
    int pipe_fds[2];
    int error_fds[2];
    if (pipe(pipe_fds) != 0 || pipe(error_fds) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(pipe_fds[0]);
        close(error_fds[0]);
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(error_fds[1], STDERR_FILENO);
        close(pipe_fds[1]);
        close(error_fds[1]);
        // The limits are set in the child alone and survive exec. Soft and hard limit are equal,
        // so an unprivileged program cannot raise its own again.
        if (options.address_space_limit != 0) {
            rlimit limit{options.address_space_limit, options.address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.file_size_limit != 0) {
            // An ignored SIGXFSZ stays ignored across exec.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{options.file_size_limit, options.file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        // Set after the fork, so the variable reaches this child and not the test's own
        // environment.
        if (options.stage != nullptr)
            setenv("QK_STOP_AT", options.stage, 1);
        exec_child(program, args, cwd);
    }
    // While the parent held these writing ends, its reads would never reach end of file, even
    // after the child had gone.
    close(pipe_fds[1]);
    close(error_fds[1]);
    out = pipe_fds[0];
    err = error_fds[0];
    return pid;
}

// Passes the child's standard error on, so that a sanitizer's report still
// reaches the test's log.
void pass_on(const run_result& result)
{
    if (!result.error_output.empty())
        std::fwrite(result.error_output.data(), 1, result.error_output.size(), stderr);
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd, size_t address_space_limit, uint64_t file_size_limit)
{
    int out = -1;
    int err = -1;
    const pid_t pid =
        start_program(program, args, cwd, start_options{address_space_limit, file_size_limit, nullptr}, out, err);
    run_result result{0, {}, {}};
    drain_both(out, result.output, err, result.error_output);
    close(out);
    close(err);
    // The wait comes after both pipes have ended: a child with more to write than a pipe holds
    // would block, and waiting first would then never return.
    result.exit_status = wait_status(pid);
    pass_on(result);
    return result;
}

namespace {

// Only standard output is moved to the terminal; standard error stays the test's own, so
// error_output remains empty here.
run_result run_on_terminal(const std::string& program, const std::vector<std::string>& args,
                           const std::filesystem::path& cwd,
                           const std::function<void(const std::string&, int)>& on_output, bool controlling)
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        throw std::runtime_error("openpty failed");
    // Raw mode: the terminal passes the bytes through, "\n" stays "\n".
    termios mode{};
    // The mode is set before the fork, so it already holds for the first byte the child writes.
    if (tcgetattr(slave, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(slave, TCSANOW, &mode);
    }
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(master);
        // Only a session leader without a controlling terminal can take one, so setsid has to come
        // before TIOCSCTTY.
        if (controlling && (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0))
            _exit(125);
        dup2(slave, STDOUT_FILENO);
        close(slave);
        exec_child(program, args, cwd);
    }
    // With the parent's copy still open, reading the master would not report that the child side
    // is gone.
    close(slave);
    run_result result{0, {}, {}};
    drain(master, result.output, pid, on_output);
    close(master);
    result.exit_status = wait_status(pid);
    return result;
}

}  // namespace

run_result run_program_on_terminal(const std::string& program, const std::vector<std::string>& args,
                                   const std::filesystem::path& cwd,
                                   const std::function<void(const std::string&, int)>& on_output)
{
    return run_on_terminal(program, args, cwd, on_output, false);
}

run_result run_program_on_controlling_terminal(const std::string& program, const std::vector<std::string>& args,
                                               const std::filesystem::path& cwd)
{
    return run_on_terminal(program, args, cwd, {}, true);
}

int run_program_with_broken_output(const std::string& program, const std::vector<std::string>& args,
                                   const std::filesystem::path& cwd, broken_output how)
{
    int pipe_fds[2] = {-1, -1};
    if (how == broken_output::reader_gone) {
        if (pipe(pipe_fds) != 0)
            throw std::runtime_error("pipe failed");
        // Closed before the fork, so neither process holds a reading end. A write then raises
        // SIGPIPE, which by default ends the program with status 128 + 13 = 141; one that ignores
        // the signal sees EPIPE.
        close(pipe_fds[0]);
    }
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The child starts with SIGPIPE at its default, as from a shell.
        signal(SIGPIPE, SIG_DFL);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        if (how == broken_output::reader_gone) {
            dup2(pipe_fds[1], STDOUT_FILENO);
            close(pipe_fds[1]);
        } else if (how == broken_output::full_device) {
            int full = open("/dev/full", O_WRONLY);
            if (full < 0)
                _exit(126);
            dup2(full, STDOUT_FILENO);
            close(full);
        } else {
            // Descriptor 1 is now free, and since open takes the lowest free number, a file the
            // program opens may land on it.
            close(STDOUT_FILENO);
            if (how == broken_output::all_closed) {
                close(STDIN_FILENO);
                close(STDERR_FILENO);
            }
        }
        // exec_child is passed over here because it would put /dev/null on standard input and so
        // undo all_closed.
        exec_command(program, args);
    }
    if (how == broken_output::reader_gone)
        close(pipe_fds[1]);
    return wait_status(pid);
}

run_result run_program_stopped_at(const std::string& program, const std::vector<std::string>& args,
                                  const std::filesystem::path& cwd, const char* stage,
                                  const std::function<void(int pid)>& act, bool& stopped)
{
    int out = -1;
    int err = -1;
    const pid_t pid = start_program(program, args, cwd, start_options{0, 0, stage}, out, err);
    run_result result{0, {}, {}};
    // The pipes are read beside the wait, so that a child that writes much
    // before its stop never waits on them.
    std::thread reader([&] { drain_both(out, result.output, err, result.error_output); });
    stopped = false;
    int status = 0;
    for (;;) {
        // WUNTRACED makes waitpid return when the child stops as well, not only when it ends.
        if (waitpid(pid, &status, WUNTRACED) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (!WIFSTOPPED(status))
            break;
        // act is called at the first stop only; a later stop is simply continued, so the run
        // cannot hang there.
        if (!stopped) {
            stopped = true;
            act(pid);
        }
        kill(pid, SIGCONT);
    }
    // The reader thread uses both descriptors and fills result, so it must have finished before
    // they are closed and the result is used.
    reader.join();
    close(out);
    close(err);
    // The loop above has already reaped the child, so its status is translated here by the same
    // rule as in wait_status, which would have no child left to wait for.
    result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pass_on(result);
    return result;
}

run_result run_program_within(const std::string& program, const std::vector<std::string>& args,
                              const std::filesystem::path& cwd, std::chrono::seconds bound, bool& ended)
{
    int out = -1;
    int err = -1;
    // The clock starts before the child does, so the time taken to start it counts toward the
    // bound.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    const pid_t pid = start_program(program, args, cwd, start_options{0, 0, nullptr}, out, err);
    run_result result{0, {}, {}};
    bool killed = false;
    drain_both(out, result.output, err, result.error_output, pid, &deadline, &killed);
    close(out);
    close(err);
    result.exit_status = wait_status(pid);
    ended = !killed;
    pass_on(result);
    return result;
}

// GCC announces a sanitizer by macro, Clang through __has_feature. That test is nested because a
// preprocessor without __has_feature could not parse it in the same condition.
bool built_with_sanitizer_shadow()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

std::string quarry_program()
{
    return QK_QUARRY_PROGRAM;
}

std::string kalimba_program()
{
    return QK_KALIMBA_PROGRAM;
}
