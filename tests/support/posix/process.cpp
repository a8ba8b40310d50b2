#include "process.h"

#include "tools.h"

#include <cerrno>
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
#include <unistd.h>

namespace {

// Replaces the child with the program; a Windows tool starts through its
// runner, with its own path first.
[[noreturn]] void exec_command(const std::string& program, const std::vector<std::string>& args)
{
    std::vector<std::string> command = tool_command(program);
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : command)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

[[noreturn]] void exec_child(const std::string& program, const std::vector<std::string>& args,
                             const std::filesystem::path& cwd)
{
    if (chdir(cwd.c_str()) != 0)
        _exit(126);
    int null_in = open("/dev/null", O_RDONLY);
    if (null_in >= 0) {
        dup2(null_in, STDIN_FILENO);
        close(null_in);
    }
    exec_command(program, args);
}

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
        if (on_output)
            on_output(output, pid);
    }
}

// Reads two descriptors until both reach end of file, whichever has data
// first, so that a child that fills one pipe never waits on the other.
void drain_both(int out_fd, std::string& output, int err_fd, std::string& error_output)
{
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&output, &error_output};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            sinks[i]->append(buffer, static_cast<size_t>(got));
        }
    }
}

}  // namespace

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& cwd, size_t address_space_limit, uint64_t file_size_limit)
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
        if (address_space_limit != 0) {
            rlimit limit{address_space_limit, address_space_limit};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (file_size_limit != 0) {
            // An ignored SIGXFSZ stays ignored across exec.
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{file_size_limit, file_size_limit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        exec_child(program, args, cwd);
    }
    close(pipe_fds[1]);
    close(error_fds[1]);
    run_result result{0, {}, {}};
    drain_both(pipe_fds[0], result.output, error_fds[0], result.error_output);
    close(pipe_fds[0]);
    close(error_fds[0]);
    result.exit_status = wait_status(pid);
    // Passed on as well, so that a sanitizer's report still reaches the
    // test's log.
    if (!result.error_output.empty())
        std::fwrite(result.error_output.data(), 1, result.error_output.size(), stderr);
    return result;
}

namespace {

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
    if (tcgetattr(slave, &mode) == 0) {
        cfmakeraw(&mode);
        tcsetattr(slave, TCSANOW, &mode);
    }
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        close(master);
        if (controlling && (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0))
            _exit(125);
        dup2(slave, STDOUT_FILENO);
        close(slave);
        exec_child(program, args, cwd);
    }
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
            close(STDOUT_FILENO);
            if (how == broken_output::all_closed) {
                close(STDIN_FILENO);
                close(STDERR_FILENO);
            }
        }
        exec_command(program, args);
    }
    if (how == broken_output::reader_gone)
        close(pipe_fds[1]);
    return wait_status(pid);
}

bool built_with_address_sanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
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
