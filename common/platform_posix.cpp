// POSIX implementation of the platform seam.
//
// POSIX has no sharing modes, so exclusive opening is kept by the run itself:
// every open file is recorded with its device and inode, and a file that is
// already held open is neither opened again nor cut to length 0, whatever
// path (relative form, absolute path, hard link, symbolic link) names it.

#include "platform.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

struct platform_file {
    int descriptor;
    dev_t device;
    ino_t inode;
    bool identified;  // device and inode known; a freshly created file is
                      // looked at only when another open asks
    bool regular;
    uint64_t reserved_end;  // end of the room set aside past the file's end
    bool in_use;
};

const char PLATFORM_SEPARATOR = '/';

namespace {

// Positions that the kernel copies between must agree modulo a page.
constexpr off_t COPY_RANGE_ALIGNMENT = 4096;

// The tools hold at most two files at a time; a few more slots leave room.
constexpr int OPEN_FILE_SLOTS = 8;
platform_file open_files[OPEN_FILE_SLOTS];

bool is_held_open(dev_t device, ino_t inode)
{
    for (platform_file& slot : open_files) {
        if (!slot.in_use)
            continue;
        if (!slot.identified) {
            struct stat status;
            if (fstat(slot.descriptor, &status) != 0)
                return true;  // unknown, so taken as the same file
            slot.device = status.st_dev;
            slot.inode = status.st_ino;
            slot.identified = true;
        }
        if (slot.device == device && slot.inode == inode)
            return true;
    }
    return false;
}

// Standard output, when it is a regular file: the run holds it open as much
// as the files it opens itself. A file created over it would be cut, and its
// contents then overwritten by the console text written at its own offset.
bool output_is_file = false;
dev_t output_device = 0;
ino_t output_inode = 0;

bool is_standard_output(dev_t device, ino_t inode)
{
    return output_is_file && output_device == device && output_inode == inode;
}

// Moves count bytes by repeated calls of step(done), which moves bytes from
// done on and returns how many it moved, or -1: until all are moved, a call
// moves none, or one fails other than by a signal's interruption, which is
// simply made again. Returns the bytes moved.
template <typename Step>
uint32_t transfer_all(uint32_t count, Step step)
{
    uint32_t done = 0;
    while (done < count) {
        ssize_t moved = step(done);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved <= 0)
            break;
        done += static_cast<uint32_t>(moved);
    }
    return done;
}

platform_file* free_slot()
{
    for (platform_file& slot : open_files) {
        if (!slot.in_use)
            return &slot;
    }
    return nullptr;
}

platform_file* hold(int descriptor, const struct stat& status)
{
    platform_file* slot = free_slot();
    if (slot == nullptr) {
        close(descriptor);
        return nullptr;
    }
    *slot = platform_file{descriptor, status.st_dev, status.st_ino, true, S_ISREG(status.st_mode), 0, true};
    return slot;
}

// A regular file that this open has just created: nothing else can hold it.
platform_file* hold_created(int descriptor)
{
    platform_file* slot = free_slot();
    if (slot == nullptr) {
        close(descriptor);
        return nullptr;
    }
    *slot = platform_file{descriptor, 0, 0, false, true, 0, true};
    return slot;
}

}  // namespace

platform_file* platform_open_read(const char* path)
{
    int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return nullptr;
    struct stat status;
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) ||
        is_held_open(status.st_dev, status.st_ino)) {
        close(descriptor);
        return nullptr;
    }
    // O_NONBLOCK only kept the open itself from waiting on a special file.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return hold(descriptor, status);
}

platform_file* platform_create(const char* path)
{
    // A name that does not exist yet is created exclusively: the new file is
    // empty, regular and held by no one, so it needs neither a look at its
    // identity nor a cut. This is the common case of an extraction and
    // costs one call.
    int fresh = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fresh >= 0)
        return hold_created(fresh);
    // No O_TRUNC: the file is only emptied once it is known not to be one
    // this run holds open. O_NONBLOCK keeps a FIFO without reader from
    // stalling the open; it fails instead.
    int descriptor = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666);
    if (descriptor < 0)
        return nullptr;
    struct stat status;
    if (fstat(descriptor, &status) != 0 || is_held_open(status.st_dev, status.st_ino) ||
        is_standard_output(status.st_dev, status.st_ino)) {
        close(descriptor);
        return nullptr;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    // Devices and pipes have no length to cut; only a regular file is
    // emptied, and only when it holds something: cutting a file that is
    // already empty would only make some file systems flush it on close.
    if (S_ISREG(status.st_mode) && status.st_size != 0 && ftruncate(descriptor, 0) != 0) {
        close(descriptor);
        return nullptr;
    }
    return hold(descriptor, status);
}

void platform_close(platform_file* file)
{
    if (file == nullptr || !file->in_use)
        return;
    // Cutting a file to its own length gives back the room set aside past
    // its end that was never written.
    struct stat status;
    if (file->reserved_end != 0 && fstat(file->descriptor, &status) == 0 &&
        static_cast<uint64_t>(status.st_size) < file->reserved_end &&
        ftruncate(file->descriptor, status.st_size) != 0) {
        // A cut that fails costs only that room: every written byte stays.
    }
    close(file->descriptor);
    file->in_use = false;
}

bool platform_seek(platform_file* file, uint64_t offset)
{
    return lseek(file->descriptor, static_cast<off_t>(offset), SEEK_SET) >= 0;
}

uint64_t platform_position(platform_file* file)
{
    off_t position = lseek(file->descriptor, 0, SEEK_CUR);
    return position < 0 ? 0 : static_cast<uint64_t>(position);
}

uint64_t platform_size(platform_file* file)
{
    struct stat status;
    if (fstat(file->descriptor, &status) != 0)
        return 0;
    return static_cast<uint64_t>(status.st_size);
}

uint32_t platform_read(platform_file* file, void* buffer, uint32_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    return transfer_all(count, [&](uint32_t done) { return read(file->descriptor, bytes + done, count - done); });
}

uint32_t platform_read_at(platform_file* file, uint64_t offset, void* buffer, uint32_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    return transfer_all(count, [&](uint32_t done) {
        return pread(file->descriptor, bytes + done, count - done, static_cast<off_t>(offset + done));
    });
}

bool platform_write(platform_file* file, const void* buffer, uint32_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    return transfer_all(count, [&](uint32_t done) { return write(file->descriptor, bytes + done, count - done); }) ==
           count;
}

uint32_t platform_copy_range(platform_file* source, platform_file* target, uint32_t count)
{
#if defined(__linux__)
    // Only between regular files; a device or pipe as target takes the
    // ordinary path.
    if (!source->regular || !target->regular)
        return 0;
    // The kernel gains only where the two positions lie alike within a
    // page: a file system can then share extents or move whole pages. At
    // other offsets a splice copies every page twice over its boundary and
    // costs more than reading and writing (1.5 to 2 times on ext4), so the
    // caller's buffer is used instead.
    off_t in_at = lseek(source->descriptor, 0, SEEK_CUR);
    off_t out_at = lseek(target->descriptor, 0, SEEK_CUR);
    if (in_at < 0 || out_at < 0 || in_at % COPY_RANGE_ALIGNMENT != out_at % COPY_RANGE_ALIGNMENT)
        return 0;
    return transfer_all(count, [&](uint32_t done) {
        return copy_file_range(source->descriptor, nullptr, target->descriptor, nullptr, count - done, 0);
    });
#else
    (void)source;
    (void)target;
    (void)count;
    return 0;
#endif
}

bool platform_reserve(platform_file* file, uint64_t count)
{
#if defined(__linux__)
    struct stat status;
    if (!file->regular || count == 0 || fstat(file->descriptor, &status) != 0)
        return false;
    // FALLOC_FL_KEEP_SIZE: blocks are allocated past the end and the length
    // stays. A failure can leave part of the room allocated; it is given
    // back at close all the same.
    uint64_t end = static_cast<uint64_t>(status.st_size) + count;
    if (end > file->reserved_end)
        file->reserved_end = end;
    return fallocate(file->descriptor, FALLOC_FL_KEEP_SIZE, status.st_size, static_cast<off_t>(count)) == 0;
#else
    (void)file;
    (void)count;
    return false;
#endif
}

uint64_t platform_free_space(platform_file* file)
{
    struct statvfs status;
    if (!file->regular || fstatvfs(file->descriptor, &status) != 0)
        return UINT64_MAX;
    return uint64_t{status.f_bavail} * status.f_frsize;
}

bool platform_delete_file(const char* path)
{
    return unlink(path) == 0;
}

bool platform_make_directory(const char* path)
{
    return mkdir(path, 0777) == 0;
}

bool platform_path_exists(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0;
}

void* platform_buffer_obtain(size_t size)
{
    // calloc hands large blocks out as fresh zero pages, so a buffer costs
    // memory only where it is written.
    return calloc(size == 0 ? 1 : size, 1);
}

void platform_buffer_release(void* block, size_t /*size*/)
{
    free(block);
}

void platform_failures_as_results()
{
    // A reader that goes away makes console writes fail with EPIPE, and a
    // file size limit makes file writes fail with EFBIG: each is reported
    // as a failed write where it happens, and the run itself goes on.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

void platform_standard_streams_open()
{
    // A descriptor left closed by whoever started the run would be handed to
    // the first file the run opens, and console text would land in it.
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        int placeholder = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        // Without a null device the root directory holds the place: every
        // write to it fails, which costs only the console text.
        if (placeholder < 0)
            placeholder = open("/", O_RDONLY | O_DIRECTORY);
        if (placeholder >= 0 && placeholder != descriptor) {
            dup2(placeholder, descriptor);
            close(placeholder);
        }
    }
}

void platform_note_standard_output()
{
    struct stat status;
    output_is_file = fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode);
    output_device = output_is_file ? status.st_dev : 0;
    output_inode = output_is_file ? status.st_ino : 0;
}

bool platform_console_write(const void* bytes, size_t count)
{
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count != 0) {
        ssize_t put = write(STDOUT_FILENO, next, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Output left non-blocking by whoever started the run: wait for room.
            pollfd wait_for_room = {STDOUT_FILENO, POLLOUT, 0};
            if (poll(&wait_for_room, 1, -1) < 0 && errno != EINTR)
                return false;
            continue;
        }
        if (put <= 0)
            return false;
        next += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

bool platform_stdout_is_terminal()
{
    return isatty(STDOUT_FILENO) == 1;
}

const char* platform_terminal_marker()
{
    // A terminal here speaks UTF-8: the small filled square (U+25A0) that
    // the PC code page draws for 0xFE.
    return "\xE2\x96\xA0";
}

bool platform_is_separator(char c)
{
    return c == '/';
}

size_t platform_root_length(const char* path)
{
    return path[0] == '/' ? 1 : 0;
}

bool platform_name_is_plain_file(const char* /*name*/)
{
    // Every byte but "/" and NUL is a plain character of a file name here.
    return true;
}
