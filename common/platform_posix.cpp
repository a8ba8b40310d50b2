// POSIX implementation of the platform seam.
//
// POSIX has no sharing modes, so exclusive opening is kept by the run itself:
// every open file is recorded with its device and inode, and a file that is
// already held open is neither opened again nor created over, whatever path
// (relative form, absolute path, hard link, symbolic link) names it.
//
// A created file is walked to with directory descriptors, from the
// descriptor of its directory that the run opened once, one component at a
// time and none of them followed if it is a link, so a link planted on the
// way, or at the directory itself, between a check and the create cannot
// redirect the file. A file written at once is created at a free name
// exclusively; every other file is written under a temporary name in its
// directory and renamed over its name when closed: whatever stands at the
// name is replaced, never written through. A file that is abandoned, or
// unfinished when a signal stops the run, is removed again through the
// directory that holds it.

#include "platform.h"

#include "constants.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>  // renameat
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <dirent.h>
#include <poll.h>
#include <atomic>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/evp.h>

struct platform_file {
    int descriptor;
    dev_t device;
    ino_t inode;
    bool identified;  // device and inode known; a freshly created file is
                      // looked at only when another open asks
    bool regular;
    uint64_t reserved_end;  // end of the room set aside past the file's end
    bool in_use;
    // A created file: its directory, the temporary name it is written under
    // ("" for a file created at its name) and its name. directory is -1 for
    // every other file; it is the kept directory (kept_parent) unless
    // owns_directory, when the file was handed it as the kept one changed.
    int directory;
    bool owns_directory;
    char temporary[32];
    char name[PATH_BUFFER_SIZE];
    bool keeps_existing;  // (platform_create_new) takes its name only where none stands
    bool borrowed;        // standard output or the discard: closing gives the record back only
    bool discards;        // every write succeeds and goes nowhere
    bool read_failed = false;  // the last read stopped at a failure, not at the file's end
};

const char PLATFORM_SEPARATOR = '/';

namespace {

// Positions that the kernel copies between must agree modulo a page.
constexpr off_t COPY_RANGE_ALIGNMENT = 4096;

// The tools hold at most two files at a time; a few more slots leave room.
constexpr int OPEN_FILE_SLOTS = 8;
platform_file open_files[OPEN_FILE_SLOTS];

// Set for a slot while its created file is unfinished under its name or its
// temporary name: a signal that stops the run removes that file
// (stop_run). Its record is complete before the flag is set.
volatile sig_atomic_t unfinished[OPEN_FILE_SLOTS];

void mark_unfinished(const platform_file* file, bool on)
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    unfinished[file - open_files] = on ? 1 : 0;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

bool is_held_open(dev_t device, ino_t inode)
{
    for (platform_file& slot : open_files) {
        if (!slot.in_use || slot.discards)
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

// Standard output or standard error was closed when the run started: it
// stands on the null device, and a write to it fails all the same.
bool output_started_closed = false;
bool error_started_closed = false;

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

// Standard error, when it is a regular file: console text goes there when
// standard output carries data.
bool error_is_file = false;
dev_t error_device = 0;
ino_t error_inode = 0;

// Set once the run has opened standard output's file as an input: console
// text written there would land in the archive or source itself.
bool output_is_input = false;
bool error_is_input = false;

// A write of data to standard output has failed.
bool standard_output_failed = false;

// The reason of the last failed call (platform_last_failure).
platform_failure last_failure{};

// The reason of the first failed console write to standard output.
platform_failure console_failure{};

// A call that opens, creates, deletes or makes something starts afresh.
void forget_failure()
{
    last_failure.reason = platform_reason::none;
    last_failure.code = 0;
    last_failure.folder[0] = '\0';
}

// A refusal by a rule of the run's own that has a reason to tell.
void note_refusal(platform_reason reason)
{
    forget_failure();
    last_failure.reason = reason;
}

// The common codes in the reasons both platforms share; every other is
// told by the system's own text.
platform_reason reason_of(int code)
{
    switch (code) {
    case ENOENT:
        return platform_reason::missing_file;
    case EACCES:
    case EPERM:
        return platform_reason::permission_denied;
    case EROFS:
        return platform_reason::read_only;
    case ENOSPC:
        return platform_reason::no_space;
#if defined(EDQUOT)
    case EDQUOT:
        return platform_reason::quota_used;
#endif
    case EFBIG:
        return platform_reason::too_large;
    case ENAMETOOLONG:
        return platform_reason::name_too_long;
    case EISDIR:
        return platform_reason::directory_at_name;
    case EPIPE:
        return platform_reason::reader_gone;
    case EIO:
        return platform_reason::device_error;
    case EBUSY:
    case ETXTBSY:
        return platform_reason::in_use;
    default:
        return platform_reason::system;
    }
}

// What the way to path meets first: a folder that is missing, or a file
// where a folder must be, with folder set to that much of path;
// missing_file when every folder on the way is there, none when a look
// fails otherwise.
platform_reason look_along(const char* path, char (&folder)[PATH_BUFFER_SIZE])
{
    for (size_t end = 1; path[end] != '\0' && end < PATH_BUFFER_SIZE; ++end) {
        if (path[end] != '/' || path[end - 1] == '/')
            continue;
        std::memcpy(folder, path, end);
        folder[end] = '\0';
        struct stat status;
        if (stat(folder, &status) != 0)
            return errno == ENOENT ? platform_reason::missing_folder : platform_reason::none;
        if (!S_ISDIR(status.st_mode))
            return platform_reason::not_a_folder;
    }
    folder[0] = '\0';
    return platform_reason::missing_file;
}

// A file at path where a folder must be: path itself named, without the
// separator it may end in.
void note_not_a_folder(const char* path)
{
    last_failure.reason = platform_reason::not_a_folder;
    size_t length = std::strlen(path);
    if (length >= sizeof last_failure.folder)
        length = sizeof last_failure.folder - 1;
    std::memcpy(last_failure.folder, path, length);
    last_failure.folder[length] = '\0';
    while (length > 1 && last_failure.folder[length - 1] == '/')
        last_failure.folder[--length] = '\0';
}

// Records code, the errno of a call that has just failed. directory and
// name, when given, are the path that call was given: a missing name is
// told more closely by a look along it, for the folder that is missing or
// is a file.
void note_failure(int code, const char* directory = nullptr, const char* name = "")
{
    last_failure.code = static_cast<unsigned long>(code);
    last_failure.folder[0] = '\0';
    last_failure.reason = reason_of(code);
    if (directory == nullptr || (code != ENOENT && code != ENOTDIR))
        return;
    char path[2 * PATH_BUFFER_SIZE];
    std::snprintf(path, sizeof path, "%s%s", directory, name);
    platform_reason along = look_along(path, last_failure.folder);
    if (along == platform_reason::missing_folder || along == platform_reason::not_a_folder ||
        (code == ENOENT && along == platform_reason::missing_file)) {
        last_failure.reason = along;
    } else if (code == ENOTDIR && along == platform_reason::missing_file) {
        // Every folder on the way is there: the file is the name itself,
        // opened as a folder.
        note_not_a_folder(path);
    } else {
        last_failure.folder[0] = '\0';
    }
}

// The reason a file that was opened is refused: it could not be looked
// at (looked false), or by the run's own rules it is no regular file or
// one the run already holds.
void note_unwanted(bool looked, const struct stat& status)
{
    if (!looked)
        note_failure(errno);
    else if (S_ISDIR(status.st_mode))
        note_refusal(platform_reason::directory_at_name);
    else if (!S_ISREG(status.st_mode))
        note_refusal(platform_reason::not_regular);
    else
        note_refusal(platform_reason::held_by_run);
}

// Moves count bytes by repeated calls of step(done), which moves bytes from
// done on and returns how many it moved, or -1: until all are moved, a call
// moves none, or one fails other than by a signal's interruption, which is
// simply made again. Returns the bytes moved.
template <typename Step>
uint32_t transfer_all(uint32_t count, Step step, bool noted = true)
{
    uint32_t done = 0;
    while (done < count) {
        ssize_t moved = step(done);
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0 && noted)
            note_failure(errno);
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
    *slot = platform_file{descriptor, status.st_dev, status.st_ino, true, S_ISREG(status.st_mode), 0, true, -1,
                          false, {}, {}, false, false, false};
    return slot;
}

#if defined(O_PATH)
// Enough to walk through a directory and to create in it; no read access asked.
constexpr int DIRECTORY_OPEN = O_PATH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int DIRECTORY_OPEN = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The directory that created files are walked to from (the `directory` of
// platform_create: quarry's target, kalimba's output directory), opened by
// its path once and then held for the process's life. Every way below it
// starts from this descriptor, never from the path again: a link put at
// the path during the run, or at a directory on the way to it, cannot move
// the files elsewhere. A run that names another directory opens that one
// in its place.
int kept_base = -1;
char kept_base_path[PATH_BUFFER_SIZE];

// A descriptor of its own for `directory`, or -1. Its string fits the
// buffer: platform_create refuses longer ones.
int open_base(const char* directory)
{
    if (kept_base < 0 || std::strcmp(kept_base_path, directory) != 0) {
        int base = open(directory[0] == '\0' ? "." : directory, DIRECTORY_OPEN);
        if (base < 0) {
            note_failure(errno, directory);
            return -1;
        }
        if (kept_base >= 0)
            close(kept_base);
        kept_base = base;
        std::memcpy(kept_base_path, directory, std::strlen(directory) + 1);
    }
    return fcntl(kept_base, F_DUPFD_CLOEXEC, 0);
}

// Opens the directory that name's directory part (part bytes, up to and
// including its last "/") leads to, walking from `directory` one component
// at a time. -1 when a component is missing or not a directory, and also,
// with through_link, when one is a symbolic link: O_NOFOLLOW refuses it.
int open_parent(const char* directory, const char* name, size_t part, platform_create_failure& failure)
{
    int parent = open_base(directory);
    const char* component = name;
    for (const char* end = name; parent >= 0 && end != name + part; ++end) {
        if (*end != '/')
            continue;
        char piece[PATH_BUFFER_SIZE];
        size_t length = static_cast<size_t>(end - component);
        if (length != 0) {
            std::memcpy(piece, component, length);
            piece[length] = '\0';
            int next = openat(parent, piece, DIRECTORY_OPEN | O_NOFOLLOW);
            if (next < 0)
                note_failure(errno, directory, name);
            struct stat status;
            if (next < 0 && fstatat(parent, piece, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode))
                failure = platform_create_failure::through_link;
            close(parent);
            parent = next;
        }
        component = end + 1;
    }
    return parent;
}

// The directory the last file was created in, kept open from one create to
// the next and reached again without a walk when the next name lies in the
// same place: a flat archive opens its target directory once. It is known
// by the two strings it was reached by, `directory` and the name's
// directory part. The walk that opened it refused every link below
// `directory`, and the descriptor names that directory itself, not a path:
// a link planted later at that path, or at a component on the way, cannot
// redirect a file created through it. (A directory moved elsewhere during
// the run takes the later files of its part with it, as it would take the
// one file being created when moved between a walk and its create.) It is
// kept for the process's life and closes with it; a removed directory is
// noticed at the next create in it, which then walks again. A file created
// in it uses it as its own directory; should another take its place while
// that file is open, the file is handed the descriptor.
int kept_parent = -1;
char kept_directory[PATH_BUFFER_SIZE];
char kept_part[PATH_BUFFER_SIZE];

int kept_parent_for(const char* directory, const char* name, size_t part)
{
    if (kept_parent < 0 || std::strcmp(kept_directory, directory) != 0 ||
        std::strncmp(kept_part, name, part) != 0 || kept_part[part] != '\0')
        return -1;
    return kept_parent;
}

// Lets go of the kept directory: closed, or handed to the open file that
// stands in it.
void release_kept_parent()
{
    if (kept_parent < 0)
        return;
    for (platform_file& slot : open_files) {
        if (slot.in_use && slot.directory == kept_parent && !slot.owns_directory) {
            slot.owns_directory = true;
            kept_parent = -1;
            return;
        }
    }
    close(kept_parent);
    kept_parent = -1;
}

// Keeps parent in place of the directory kept so far. Both strings fit the
// buffers: platform_create refuses longer ones.
void keep_parent(int parent, const char* directory, const char* name, size_t part)
{
    release_kept_parent();
    kept_parent = parent;
    std::memcpy(kept_directory, directory, std::strlen(directory) + 1);
    std::memcpy(kept_part, name, part);
    kept_part[part] = '\0';
}

// Whether the directory was removed while it was held.
bool directory_removed(int directory)
{
    struct stat status;
    return fstat(directory, &status) == 0 && status.st_nlink == 0;
}

// Appends the decimal digits of value at text + length; the new length.
size_t append_decimal(char* text, size_t length, unsigned long value)
{
    char digits[24];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count != 0)
        text[length++] = digits[--count];
    return length;
}

// Exclusive: the open fails with EEXIST when anything stands at the name,
// a dangling link included, so it never reaches through one.
constexpr int NEW_FILE = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

// Holds a file this run has just created in the kept directory parent,
// under temporary ("" when at its name) with the name name. Nothing else
// can hold it: its identity is looked at only when another open asks.
platform_file* hold_new(int descriptor, int parent, const char* temporary, const char* name)
{
    platform_file* slot = free_slot();
    if (slot == nullptr) {
        close(descriptor);
        unlinkat(parent, temporary[0] != '\0' ? temporary : name, 0);
        return nullptr;
    }
    *slot = platform_file{descriptor, 0, 0, false, true, 0, true, parent, false, {}, {}, false, false, false};
    std::memcpy(slot->temporary, temporary, std::strlen(temporary) + 1);
    std::memcpy(slot->name, name, std::strlen(name) + 1);
    mark_unfinished(slot, true);
    return slot;
}

// A new file beside the name, under a temporary name no one else uses and
// that says what it is: ".partial-", the process id, "-" and a serial
// number of the run.
platform_file* create_beside(int parent, const char* name)
{
    static unsigned serial = 0;
    static const unsigned long process = static_cast<unsigned long>(getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char temporary[32] = ".partial-";
        size_t length = append_decimal(temporary, std::strlen(temporary), process);
        temporary[length++] = '-';
        temporary[append_decimal(temporary, length, serial++)] = '\0';
        int descriptor = openat(parent, temporary, NEW_FILE, 0666);
        if (descriptor < 0 && errno == EEXIST)
            continue;
        if (descriptor < 0) {
            note_failure(errno);
            return nullptr;
        }
        return hold_new(descriptor, parent, temporary, name);
    }
    return nullptr;
}

// A device or FIFO that stands at the name itself: written as it is, once
// the open shows the very file that was looked at (standing), not one put
// in its place since. O_NONBLOCK keeps a FIFO without reader from stalling
// the open; it fails instead.
platform_file* open_special(int parent, const char* name, const struct stat& standing)
{
    int descriptor = openat(parent, name, O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status;
    if (descriptor < 0) {
        note_failure(errno);
        return nullptr;
    }
    if (fstat(descriptor, &status) != 0 || status.st_dev != standing.st_dev || status.st_ino != standing.st_ino ||
        is_held_open(status.st_dev, status.st_ino)) {
        note_refusal(platform_reason::held_by_run);
        close(descriptor);
        return nullptr;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return hold(descriptor, status);
}

// The name in parent is looked at, then refused, written as it is (a
// device or FIFO), or replaced by a file beside it (also where nothing
// stands).
platform_file* create_over(int parent, const char* name)
{
    struct stat standing;
    struct stat reached;
    if (fstatat(parent, name, &standing, AT_SYMLINK_NOFOLLOW) == 0) {
        // What the name leads to, through a link too, is only looked at: a
        // held file keeps every name it has, and a directory, or a link to
        // one (as Windows refuses a directory link there), is no file.
        bool reaches = fstatat(parent, name, &reached, 0) == 0;
        bool held = reaches && (is_held_open(reached.st_dev, reached.st_ino) ||
                                is_standard_output(reached.st_dev, reached.st_ino));
        if (held || S_ISDIR(standing.st_mode) || (reaches && S_ISDIR(reached.st_mode))) {
            note_refusal(held ? platform_reason::held_by_run : platform_reason::directory_at_name);
            return nullptr;
        }
        if (!S_ISREG(standing.st_mode) && !S_ISLNK(standing.st_mode))
            return open_special(parent, name, standing);
    }
    return create_beside(parent, name);
}

// A file created in parent: at a free name directly when it is written at
// once, else beside the name.
platform_file* create_in(int parent, const char* name, bool at_once)
{
    if (at_once) {
        int descriptor = openat(parent, name, NEW_FILE, 0666);
        if (descriptor >= 0)
            return hold_new(descriptor, parent, "", name);
        if (errno != EEXIST) {
            note_failure(errno);
            return nullptr;
        }
    }
    return create_over(parent, name);
}

// Length of name's directory part, up to and including its last "/".
size_t directory_part(const char* name)
{
    size_t part = 0;
    for (size_t i = 0; name[i] != '\0'; ++i) {
        if (name[i] == '/')
            part = i + 1;
    }
    return part;
}

// Sets part to the length of name's directory part; false, with failure
// set, for a name with no last component or a directory or name that does
// not fit a path.
bool fits_create(const char* directory, const char* name, size_t& part, platform_create_failure& failure)
{
    failure = platform_create_failure::cannot_create;
    part = directory_part(name);
    return name[part] != '\0' && std::strlen(directory) < PATH_BUFFER_SIZE && std::strlen(name) < PATH_BUFFER_SIZE;
}

// Whether a rename's result is success; the reason is noted when not.
bool renamed(int result)
{
    if (result != 0)
        note_failure(errno);
    return result == 0;
}

// Renames a created file from its temporary name to its name. One that
// keeps what exists takes the name only where none stands when it closes:
// atomically where the file system can, else after a look; taken is set
// when the name was found standing.
bool take_name(const platform_file& file, bool& taken)
{
    taken = false;
    if (!file.keeps_existing)
        return renamed(renameat(file.directory, file.temporary, file.directory, file.name));
#if defined(RENAME_NOREPLACE)
    if (renameat2(file.directory, file.temporary, file.directory, file.name, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) {
        taken = errno == EEXIST;
        return renamed(-1);
    }
#endif
    struct stat standing;
    if (fstatat(file.directory, file.name, &standing, AT_SYMLINK_NOFOLLOW) == 0) {
        taken = true;
        return false;
    }
    return renamed(renameat(file.directory, file.temporary, file.directory, file.name));
}

// Removes a created file's own name (its temporary name, or the name it
// was created at) from its directory while that name still leads to the
// open file itself: whatever someone else put there stays. Called before
// the descriptor is closed; makes only async-signal-safe calls.
void remove_own_name(const platform_file& file)
{
    const char* own = file.temporary[0] != '\0' ? file.temporary : file.name;
    struct stat open_file;
    struct stat named;
    if (fstat(file.descriptor, &open_file) == 0 && fstatat(file.directory, own, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino)
        unlinkat(file.directory, own, 0);
}

// Gives the record back, with the directory a created file was handed.
void release(platform_file* file)
{
    mark_unfinished(file, false);
    if (!file->borrowed)
        close(file->descriptor);
    if (file->owns_directory)
        close(file->directory);
    file->directory = -1;
    file->owns_directory = false;
    file->in_use = false;
}

// SIGINT, SIGTERM, SIGHUP: the unfinished file is removed, then the signal
// ends the run as it would have (SA_RESETHAND restored its default action,
// and it stays blocked until this handler returns).
void stop_run(int signal_number)
{
    for (int slot = 0; slot < OPEN_FILE_SLOTS; ++slot) {
        if (unfinished[slot] != 0)
            remove_own_name(open_files[slot]);
    }
    raise(signal_number);
}

}  // namespace

namespace {

// An input that is standard output's or standard error's file takes no
// console text from then on.
void note_input(const struct stat& status)
{
    if (is_standard_output(status.st_dev, status.st_ino))
        output_is_input = true;
    if (error_is_file && error_device == status.st_dev && error_inode == status.st_ino)
        error_is_input = true;
}

}  // namespace

platform_file* platform_open_read(const char* path)
{
    forget_failure();
    int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0) {
        note_failure(errno, "", path);
        return nullptr;
    }
    struct stat status{};
    const bool looked = fstat(descriptor, &status) == 0;
    if (!looked || !S_ISREG(status.st_mode) || is_held_open(status.st_dev, status.st_ino)) {
        note_unwanted(looked, status);
        close(descriptor);
        return nullptr;
    }
    note_input(status);
    // O_NONBLOCK only kept the open itself from waiting on a special file.
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return hold(descriptor, status);
}

platform_file* platform_create(const char* directory, const char* name, platform_create_failure& failure,
                               bool at_once)
{
    forget_failure();
    size_t part = 0;
    if (!fits_create(directory, name, part, failure))
        return nullptr;
    const char* last = name + part;
    // In the kept directory when the name lies there: a name where nothing
    // stands then costs one open.
    int parent = kept_parent_for(directory, name, part);
    platform_file* created = parent < 0 ? nullptr : create_in(parent, last, at_once);
    if (parent >= 0 && created == nullptr && directory_removed(parent)) {
        forget_failure();
        release_kept_parent();
        parent = -1;
    }
    if (parent < 0) {
        parent = open_parent(directory, name, part, failure);
        if (parent < 0)
            return nullptr;
        keep_parent(parent, directory, name, part);
        created = create_in(parent, last, at_once);
    }
    if (created != nullptr)
        failure = platform_create_failure::none;
    return created;
}

namespace {

// The folder `piece` of parent, entered without following a link, made
// first where nothing stands there. -1, with failure and the reason set,
// when a link or a file stands at the name or the folder cannot be made;
// shown is the way to piece from the caller's directory, for the reason.
int enter_folder(int parent, const char* piece, const char* shown, platform_create_failure& failure)
{
    int next = openat(parent, piece, DIRECTORY_OPEN | O_NOFOLLOW);
    if (next < 0 && errno == ENOENT) {
        if (mkdirat(parent, piece, 0777) != 0 && errno != EEXIST) {
            note_failure(errno);
            return -1;
        }
        next = openat(parent, piece, DIRECTORY_OPEN | O_NOFOLLOW);
    }
    if (next >= 0)
        return next;
    const int code = errno;
    struct stat status;
    if (fstatat(parent, piece, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
        failure = platform_create_failure::through_link;
        note_refusal(platform_reason::none);
    } else if (fstatat(parent, piece, &status, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(status.st_mode)) {
        note_not_a_folder(shown);
    } else {
        note_failure(code);
    }
    return -1;
}

}  // namespace

bool platform_make_folders(const char* directory, const char* name, platform_create_failure& failure)
{
    forget_failure();
    size_t part = 0;
    if (!fits_create(directory, name, part, failure))
        return false;
    // The folder kept from the last create is taken as it stands: one
    // removed meanwhile fails that create, which lets it go, and the next
    // entry's folders are made afresh.
    if (part == 0 || kept_parent_for(directory, name, part) >= 0) {
        failure = platform_create_failure::none;
        return true;
    }
    int parent = open_base(directory);
    // The way so far, from the caller's directory: what a reason names.
    char shown[2 * PATH_BUFFER_SIZE];
    size_t shown_length = std::strlen(directory);
    std::memcpy(shown, directory, shown_length);
    const char* component = name;
    for (const char* end = name; parent >= 0 && end != name + part; ++end) {
        if (*end != '/')
            continue;
        size_t length = static_cast<size_t>(end - component);
        std::memcpy(shown + shown_length, component, length);
        shown_length += length;
        shown[shown_length] = '\0';
        if (length != 0) {
            char piece[PATH_BUFFER_SIZE];
            std::memcpy(piece, component, length);
            piece[length] = '\0';
            int next = enter_folder(parent, piece, shown, failure);
            close(parent);
            parent = next;
        }
        shown[shown_length++] = '/';
        component = end + 1;
    }
    if (parent < 0)
        return false;
    // The next create in this folder takes it as it stands, with no walk.
    keep_parent(parent, directory, name, part);
    failure = platform_create_failure::none;
    return true;
}

namespace {

// The directory that name's last component goes in, walked to afresh (a
// look at the name in a kept directory that was removed would find nothing
// there) and kept; -1, with failure set, when it cannot be had. last is set
// to the last component.
int walk_to_parent(const char* directory, const char* name, const char*& last, platform_create_failure& failure)
{
    forget_failure();
    size_t part = 0;
    if (!fits_create(directory, name, part, failure))
        return -1;
    last = name + part;
    int parent = open_parent(directory, name, part, failure);
    if (parent >= 0)
        keep_parent(parent, directory, name, part);
    return parent;
}

}  // namespace

platform_file* platform_create_new(const char* directory, const char* name, platform_create_failure& failure)
{
    const char* last = nullptr;
    int parent = walk_to_parent(directory, name, last, failure);
    if (parent < 0)
        return nullptr;
    // Whatever stands at the name, a link to nothing included, is left.
    struct stat standing;
    if (fstatat(parent, last, &standing, AT_SYMLINK_NOFOLLOW) == 0) {
        failure = platform_create_failure::exists;
        return nullptr;
    }
    platform_file* created = create_beside(parent, last);
    if (created != nullptr) {
        created->keeps_existing = true;
        failure = platform_create_failure::none;
    }
    return created;
}

platform_file* platform_discard()
{
    platform_file* slot = free_slot();
    if (slot != nullptr)
        *slot = platform_file{-1, 0, 0, true, false, 0, true, -1, false, {}, {}, false, true, true};
    return slot;
}

platform_file* platform_standard_input()
{
    forget_failure();
    struct stat status;
    if (fstat(STDIN_FILENO, &status) != 0 || is_held_open(status.st_dev, status.st_ino)) {
        note_refusal(platform_reason::held_by_run);
        return nullptr;
    }
    platform_file* slot = free_slot();
    if (slot == nullptr)
        return nullptr;
    const bool regular = S_ISREG(status.st_mode);
    // Only a regular file is an input that the run must not write into; a
    // pipe or a device shared with standard output is not.
    if (regular)
        note_input(status);
    *slot = platform_file{STDIN_FILENO, status.st_dev, status.st_ino, regular, regular, 0, true, -1, false, {},
                          {}, false, true, false};
    return slot;
}

bool platform_can_seek(platform_file* file)
{
    return file->regular;
}

platform_file* platform_standard_output()
{
    forget_failure();
    struct stat status;
    if (fstat(STDOUT_FILENO, &status) != 0 || is_held_open(status.st_dev, status.st_ino)) {
        note_refusal(platform_reason::held_by_run);
        return nullptr;
    }
    platform_file* slot = free_slot();
    if (slot == nullptr)
        return nullptr;
    *slot = platform_file{STDOUT_FILENO, status.st_dev, status.st_ino, true, S_ISREG(status.st_mode), 0, true, -1,
                          false, {}, {}, false, true, false};
    return slot;
}

namespace {

bool is_stream_mode(mode_t mode)
{
    return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode) || S_ISSOCK(mode);
}

// Whether reached is the stream standard output is: a device, pipe or
// socket, never a regular file, which keeps the rules of a held file.
bool is_standard_output_stream(const struct stat& reached)
{
    struct stat output;
    return !output_started_closed && fstat(STDOUT_FILENO, &output) == 0 && !S_ISREG(output.st_mode) &&
           output.st_dev == reached.st_dev && output.st_ino == reached.st_ino;
}

// A socket at a path takes a connection, not an open; -1 when it takes
// none or its path does not fit an address.
int connect_socket(const char* path)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const size_t length = std::strlen(path);
    if (length >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path, length + 1);
    int descriptor = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor >= 0 && connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(descriptor);
        return -1;
    }
    return descriptor;
}

}  // namespace

platform_file* platform_open_stream(const char* path, bool& is_stream)
{
    forget_failure();
    struct stat reached;
    is_stream = stat(path, &reached) == 0 && is_stream_mode(reached.st_mode);
    if (!is_stream)
        return nullptr;
    if (is_standard_output_stream(reached))
        return platform_standard_output();
    if (is_held_open(reached.st_dev, reached.st_ino)) {
        note_refusal(platform_reason::held_by_run);
        return nullptr;
    }
    // Nothing is created and nothing cut: a regular file put at the path
    // since the look is opened, looked at and let go untouched. A FIFO's
    // open waits for its reader; every other open is kept from waiting
    // (a serial line's carrier) and then made to block as usual.
    int descriptor = -1;
    if (S_ISSOCK(reached.st_mode))
        descriptor = connect_socket(path);
    else
        descriptor = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISFIFO(reached.st_mode) ? 0 : O_NONBLOCK));
    if (descriptor < 0) {
        note_failure(errno);
        return nullptr;
    }
    struct stat status;
    const bool looked = fstat(descriptor, &status) == 0;
    if (!looked || !is_stream_mode(status.st_mode) || is_held_open(status.st_dev, status.st_ino)) {
        // A file put at the path since the look is left to the create.
        is_stream = !looked || is_stream_mode(status.st_mode);
        close(descriptor);
        return nullptr;
    }
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) & ~O_NONBLOCK);
    return hold(descriptor, status);
}

bool platform_names_standard_output(const char* path)
{
    struct stat standing;
    struct stat reached;
    return lstat(path, &standing) == 0 && S_ISLNK(standing.st_mode) && stat(path, &reached) == 0 &&
           is_standard_output_stream(reached);
}

bool platform_close(platform_file* file, bool* name_taken)
{
    if (name_taken != nullptr)
        *name_taken = false;
    if (file == nullptr || !file->in_use)
        return true;
    // Cutting a file to its own length gives back the room set aside past
    // its end that was never written.
    struct stat status;
    if (file->reserved_end != 0 && fstat(file->descriptor, &status) == 0 &&
        static_cast<uint64_t>(status.st_size) < file->reserved_end &&
        ftruncate(file->descriptor, status.st_size) != 0) {
        // A cut that fails costs only that room: every written byte stays.
    }
    bool named = true;
    if (file->directory >= 0 && file->temporary[0] != '\0') {
        bool taken = false;
        named = take_name(*file, taken);
        if (!named)
            unlinkat(file->directory, file->temporary, 0);
        if (name_taken != nullptr)
            *name_taken = taken;
    }
    release(file);
    return named;
}

void platform_abandon(platform_file* file)
{
    if (file == nullptr || !file->in_use)
        return;
    if (file->directory >= 0)
        remove_own_name(*file);
    release(file);
}

uint32_t platform_read_head(const char* path, void* buffer, uint32_t count)
{
    int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return 0;
    struct stat status;
    uint32_t done = 0;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && !is_held_open(status.st_dev, status.st_ino)) {
        auto* bytes = static_cast<unsigned char*>(buffer);
        done = transfer_all(
            count, [&](uint32_t from) { return read(descriptor, bytes + from, count - from); }, false);
    }
    close(descriptor);
    return done;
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
    file->read_failed = false;
    return transfer_all(count, [&](uint32_t done) {
        ssize_t got = read(file->descriptor, bytes + done, count - done);
        file->read_failed = got < 0 && errno != EINTR;
        return got;
    });
}

uint32_t platform_read_at(platform_file* file, uint64_t offset, void* buffer, uint32_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    file->read_failed = false;
    return transfer_all(count, [&](uint32_t done) {
        ssize_t got = pread(file->descriptor, bytes + done, count - done, static_cast<off_t>(offset + done));
        file->read_failed = got < 0 && errno != EINTR;
        return got;
    });
}

bool platform_read_failed(platform_file* file)
{
    return file->read_failed;
}

bool platform_write(platform_file* file, const void* buffer, uint32_t count)
{
    if (file->discards)
        return true;
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    // Standard output that was closed at the start takes no data, though
    // the null device holds its place.
    if (file->borrowed && output_started_closed)
        note_refusal(platform_reason::output_closed);
    bool written = !(file->borrowed && output_started_closed) &&
                   transfer_all(count, [&](uint32_t done) { return write(file->descriptor, bytes + done, count - done); }) == count;
    if (!written && file->borrowed)
        standard_output_failed = true;
    return written;
}

bool platform_standard_output_failed()
{
    return standard_output_failed;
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
    }, false);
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
    // Standard output's file is the caller's: no room is set aside in it.
    if (!file->regular || file->borrowed || count == 0 || fstat(file->descriptor, &status) != 0)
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

// The digest is the crypto library's message digest context.
struct platform_sha256 {
    EVP_MD_CTX* context;
};

platform_sha256* platform_sha256_begin()
{
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr)
        return nullptr;
    if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(context);
        return nullptr;
    }
    return new platform_sha256{context};
}

bool platform_sha256_add(platform_sha256* digest, const void* bytes, size_t count)
{
    return count == 0 || EVP_DigestUpdate(digest->context, bytes, count) == 1;
}

bool platform_sha256_finish(platform_sha256* digest, uint8_t (&out)[platform_sha256_size])
{
    unsigned int length = 0;
    bool done = EVP_DigestFinal_ex(digest->context, out, &length) == 1 && length == platform_sha256_size;
    platform_sha256_abandon(digest);
    return done;
}

void platform_sha256_abandon(platform_sha256* digest)
{
    if (digest == nullptr)
        return;
    EVP_MD_CTX_free(digest->context);
    delete digest;
}

bool platform_delete_file(const char* path)
{
    forget_failure();
    if (unlink(path) == 0)
        return true;
    note_failure(errno, "", path);
    return false;
}

bool platform_make_directory(const char* path)
{
    forget_failure();
    if (mkdir(path, 0777) == 0)
        return true;
    note_failure(errno, "", path);
    return false;
}

const platform_failure& platform_last_failure()
{
    return last_failure;
}

const platform_failure& platform_console_failure()
{
    return console_failure;
}

void platform_failure_text(unsigned long code, char* buffer, size_t size)
{
    std::snprintf(buffer, size, "%s", std::strerror(static_cast<int>(code)));
}

bool platform_path_exists(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0;
}

platform_path_kind platform_kind_of_path(const char* path)
{
    struct stat status;
    if (stat(path, &status) != 0)
        return platform_path_kind::none;
    if (S_ISREG(status.st_mode))
        return platform_path_kind::regular;
    return S_ISDIR(status.st_mode) ? platform_path_kind::directory : platform_path_kind::stream;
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
    // A signal that stops the run removes the file it was writing first. A
    // signal that whoever started the run ignores stays ignored.
    static const int STOPPING[] = {SIGINT, SIGTERM, SIGHUP};
    for (int signal_number : STOPPING) {
        struct sigaction action = {};
        if (sigaction(signal_number, nullptr, &action) != 0 || action.sa_handler == SIG_IGN)
            continue;
        action = {};
        action.sa_handler = stop_run;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        sigaction(signal_number, &action, nullptr);
    }
}

void platform_standard_streams_open()
{
    // A descriptor left closed by whoever started the run would be handed to
    // the first file the run opens, and console text would land in it.
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) != -1 || errno != EBADF)
            continue;
        if (descriptor == STDOUT_FILENO)
            output_started_closed = true;
        if (descriptor == STDERR_FILENO)
            error_started_closed = true;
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
    error_is_file = fstat(STDERR_FILENO, &status) == 0 && S_ISREG(status.st_mode);
    error_device = error_is_file ? status.st_dev : 0;
    error_inode = error_is_file ? status.st_ino : 0;
}

namespace {

int stream_descriptor(platform_stream stream)
{
    return stream == platform_stream::error ? STDERR_FILENO : STDOUT_FILENO;
}

}  // namespace

namespace {

// A console write to standard output failed: the first reason is kept.
bool console_write_failed(platform_stream stream, platform_reason reason, int code)
{
    if (stream == platform_stream::output && console_failure.reason == platform_reason::none)
        console_failure = platform_failure{reason, static_cast<unsigned long>(code), {}};
    return false;
}

}  // namespace

bool platform_console_write(platform_stream stream, const void* bytes, size_t count)
{
    if (stream == platform_stream::output ? output_is_input || output_started_closed
                                          : error_is_input || error_started_closed)
        return console_write_failed(stream, output_started_closed ? platform_reason::output_closed
                                                                  : platform_reason::held_by_run, 0);
    const int descriptor = stream_descriptor(stream);
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count != 0) {
        ssize_t put = write(descriptor, next, count);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Output left non-blocking by whoever started the run: wait for room.
            pollfd wait_for_room = {descriptor, POLLOUT, 0};
            if (poll(&wait_for_room, 1, -1) < 0 && errno != EINTR)
                return console_write_failed(stream, reason_of(errno), errno);
            continue;
        }
        if (put < 0)
            return console_write_failed(stream, reason_of(errno), errno);
        if (put == 0)
            return console_write_failed(stream, platform_reason::no_space, ENOSPC);
        next += put;
        count -= static_cast<size_t>(put);
    }
    return true;
}

bool platform_is_terminal(platform_stream stream)
{
    return isatty(stream_descriptor(stream)) == 1;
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

size_t platform_each_file_named(const char* operand, void (*take)(const char* path, void* context), void* context)
{
    // The shell has expanded every wildcard already.
    take(operand, context);
    return 1;
}

void platform_release_directories()
{
    release_kept_parent();
    if (kept_base >= 0)
        close(kept_base);
    kept_base = -1;
}

bool platform_name_is_plain_file(const char* /*name*/)
{
    // Every byte but "/" and NUL is a plain character of a file name here.
    return true;
}

bool platform_name_can_be_created(const char* /*name*/)
{
    return true;
}

bool platform_identify_path(const char* path, platform_file_identity& identity)
{
    struct stat status;
    if (lstat(path, &status) != 0)
        return false;
    identity = platform_file_identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return true;
}

bool platform_same_name(const char* a, const char* b)
{
    return std::strcmp(a, b) == 0;
}

struct platform_directory {
    int descriptor;  // the directory itself; the stream reads a copy of it
    DIR* stream;
};

namespace {

// Opened to be read: O_PATH would not serve fdopendir.
constexpr int LISTED_DIRECTORY = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

platform_directory* hold_directory(int descriptor)
{
    if (descriptor < 0) {
        note_failure(errno);
        return nullptr;
    }
    int listed = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    DIR* stream = listed < 0 ? nullptr : fdopendir(listed);
    auto* directory = static_cast<platform_directory*>(calloc(1, sizeof(platform_directory)));
    if (stream == nullptr || directory == nullptr) {
        if (stream != nullptr)
            closedir(stream);
        else if (listed >= 0)
            close(listed);
        free(directory);
        close(descriptor);
        return nullptr;
    }
    directory->descriptor = descriptor;
    directory->stream = stream;
    return directory;
}

platform_entry_kind kind_of(mode_t mode)
{
    if (S_ISREG(mode))
        return platform_entry_kind::regular;
    if (S_ISDIR(mode))
        return platform_entry_kind::directory;
    if (S_ISLNK(mode))
        return platform_entry_kind::link;
    return platform_entry_kind::other;
}

// Opens a regular file in the directory `parent` for reading, the name not
// followed when it is a link.
platform_file* open_read_at(int parent, const char* name)
{
    int descriptor = openat(parent, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        note_failure(errno);
        return nullptr;
    }
    struct stat status{};
    const bool looked = fstat(descriptor, &status) == 0;
    if (!looked || !S_ISREG(status.st_mode) || is_held_open(status.st_dev, status.st_ino)) {
        note_unwanted(looked, status);
        close(descriptor);
        return nullptr;
    }
    // O_NONBLOCK kept the open from waiting on a FIFO put at the name; it
    // changes nothing for a regular file's reads, so it stays.
    return hold(descriptor, status);
}

}  // namespace

platform_directory* platform_open_directory(const char* path)
{
    forget_failure();
    platform_directory* directory = hold_directory(open(path, LISTED_DIRECTORY));
    if (directory == nullptr && (last_failure.code == ENOENT || last_failure.code == ENOTDIR))
        note_failure(static_cast<int>(last_failure.code), "", path);
    return directory;
}

platform_directory* platform_open_subdirectory(platform_directory* parent, const char* name)
{
    forget_failure();
    return hold_directory(openat(parent->descriptor, name, LISTED_DIRECTORY | O_NOFOLLOW));
}

void platform_close_directory(platform_directory* directory)
{
    if (directory == nullptr)
        return;
    closedir(directory->stream);
    close(directory->descriptor);
    free(directory);
}

bool platform_next_entry(platform_directory* directory, platform_directory_entry& entry)
{
    for (;;) {
        const dirent* found = readdir(directory->stream);
        if (found == nullptr)
            return false;
        const char* name = found->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        struct stat status;
        if (fstatat(directory->descriptor, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone since it was listed
        entry.name = name;
        entry.kind = kind_of(status.st_mode);
        entry.size = entry.kind == platform_entry_kind::regular ? static_cast<uint64_t>(status.st_size) : 0;
        entry.identity = platform_file_identity{static_cast<uint64_t>(status.st_dev),
                                                static_cast<uint64_t>(status.st_ino)};
        entry.identity_known = true;
        return true;
    }
}

bool platform_identify_in(platform_directory* directory, const char* name, platform_file_identity& identity)
{
    forget_failure();
    struct stat status;
    if (fstatat(directory->descriptor, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        note_failure(errno);
        return false;
    }
    identity = platform_file_identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return true;
}

platform_file* platform_open_read_in(platform_directory* directory, const char* name)
{
    forget_failure();
    return open_read_at(directory->descriptor, name);
}

platform_file* platform_open_read_below(platform_directory* directory, const char* name)
{
    forget_failure();
    size_t part = directory_part(name);
    if (name[part] == '\0' || std::strlen(name) >= PATH_BUFFER_SIZE)
        return nullptr;
    if (part == 0)
        return open_read_at(directory->descriptor, name);
    int parent = fcntl(directory->descriptor, F_DUPFD_CLOEXEC, 0);
    const char* component = name;
    for (const char* end = name; parent >= 0 && end != name + part; ++end) {
        if (*end != '/')
            continue;
        size_t length = static_cast<size_t>(end - component);
        if (length != 0) {
            char piece[PATH_BUFFER_SIZE];
            std::memcpy(piece, component, length);
            piece[length] = '\0';
            int next = openat(parent, piece, DIRECTORY_OPEN | O_NOFOLLOW);
            if (next < 0)
                note_failure(errno);
            close(parent);
            parent = next;
        }
        component = end + 1;
    }
    if (parent < 0)
        return nullptr;
    platform_file* file = open_read_at(parent, name + part);
    close(parent);
    return file;
}

bool platform_identify(platform_file* file, platform_file_identity& identity)
{
    struct stat status;
    if (fstat(file->descriptor, &status) != 0)
        return false;
    identity = platform_file_identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return true;
}

bool platform_stamp(platform_file* file, platform_file_stamp& stamp)
{
    struct stat status;
    if (fstat(file->descriptor, &status) != 0)
        return false;
    auto nanoseconds = [](const struct timespec& t) {
        return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
    };
    stamp = platform_file_stamp{static_cast<uint64_t>(status.st_size), nanoseconds(status.st_mtim),
                                nanoseconds(status.st_ctim)};
    return true;
}

platform_file* platform_create_whole(const char* directory, const char* name, platform_create_failure& failure)
{
    const char* last = nullptr;
    int parent = walk_to_parent(directory, name, last, failure);
    if (parent < 0)
        return nullptr;
    // What cannot be replaced is refused before anything is written: a
    // directory, or a file this run holds open (the archive read from).
    struct stat reached;
    if (fstatat(parent, last, &reached, 0) == 0 &&
        (S_ISDIR(reached.st_mode) || is_held_open(reached.st_dev, reached.st_ino) ||
         is_standard_output(reached.st_dev, reached.st_ino))) {
        note_refusal(S_ISDIR(reached.st_mode) ? platform_reason::directory_at_name : platform_reason::held_by_run);
        return nullptr;
    }
    platform_file* created = create_beside(parent, last);
    if (created != nullptr)
        failure = platform_create_failure::none;
    return created;
}

void platform_stop_at(const char* stage)
{
    // Read once: the variable is set by whoever started the run.
    static const char* const wanted = std::getenv("QK_STOP_AT");
    static bool stopped = false;
    if (wanted == nullptr || stopped || std::strcmp(wanted, stage) != 0)
        return;
    stopped = true;
    raise(SIGSTOP);
}
