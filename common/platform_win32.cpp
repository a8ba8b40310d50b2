// Win32 implementation of the platform seam.
//
// Files are opened with share mode 0, so exclusive opening is the system's
// own: while the run holds a file, a second opener fails under whatever path
// names it, and a held file's name is found out by a probe before anything
// is created.
//
// A created file written at once is made at its name when nothing stands
// there; every other one is written under a temporary name in its directory
// and moved over its name when closed, so whatever stands at the name is
// replaced, never written through. A created file that is abandoned, or
// unfinished when Ctrl-C or Ctrl-Break stops the run, is removed by its
// handle. Each directory on the way to it is looked at first, once for
// each new way: a reparse point (a junction or a directory link) is never
// walked through.
// Path logic stays in paths.cpp; this file only says that "\" and "/" both
// separate and what a root is.

#include "platform.h"

#include "ascii.h"
#include "constants.h"
#include "windows_name.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// shlwapi.h after windows.h, whose types it uses.
#include <shlwapi.h>
#include <bcrypt.h>

struct platform_file {
    HANDLE handle;
    bool in_use;
    // The directory part of the path the file was opened by ("" for the
    // current directory), for the free-space query; unknown when too long.
    char directory[PATH_BUFFER_SIZE];
    bool directory_known;
    // A created file: the temporary path it is written under and the path
    // it takes when closed; temporary is "" for every other file.
    char temporary[PATH_BUFFER_SIZE + 32];
    char path[PATH_BUFFER_SIZE];
    bool keeps_existing;  // (platform_create_new) takes its path only where none stands
    bool borrowed;        // standard output or the discard: closing gives the record back only
    bool discards;        // every write succeeds and goes nowhere
    bool created;         // made by this run, at its path or its temporary one
    // Set while a created file is unfinished: a console control event that
    // stops the run removes it (stop_run).
    volatile LONG unfinished;
    bool read_failed;  // the last read stopped at a failure, not at the file's end
};

const char PLATFORM_SEPARATOR = '\\';

namespace {

// The tools hold at most two files at a time; a few more slots leave room.
constexpr int OPEN_FILE_SLOTS = 8;
platform_file open_files[OPEN_FILE_SLOTS];

// The length of the path's directory part: up to and including its last
// separator or drive colon.
size_t path_part_length(const char* path)
{
    size_t length = 0;
    for (size_t i = 0; path[i] != '\0'; ++i) {
        if (platform_is_separator(path[i]) || path[i] == ':')
            length = i + 1;
    }
    return length;
}

platform_file* hold(HANDLE handle, const char* path)
{
    for (platform_file& slot : open_files) {
        if (slot.in_use)
            continue;
        slot.handle = handle;
        slot.in_use = true;
        slot.temporary[0] = '\0';
        slot.keeps_existing = false;
        slot.borrowed = false;
        slot.discards = false;
        slot.created = false;
        slot.unfinished = 0;
        slot.read_failed = false;
        const size_t directory_length = path_part_length(path);
        slot.directory_known = directory_length < sizeof slot.directory;
        if (slot.directory_known) {
            std::memcpy(slot.directory, path, directory_length);
            slot.directory[directory_length] = '\0';
        }
        return &slot;
    }
    CloseHandle(handle);
    return nullptr;
}

bool is_disk_file(HANDLE handle)
{
    if (GetFileType(handle) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    return GetFileInformationByHandle(handle, &information) != 0 &&
           (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A valid standard handle, or INVALID_HANDLE_VALUE.
HANDLE standard_handle(DWORD which)
{
    HANDLE handle = GetStdHandle(which);
    return handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

bool handle_is_open(HANDLE handle)
{
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    SetLastError(NO_ERROR);
    return GetFileType(handle) != FILE_TYPE_UNKNOWN || GetLastError() == NO_ERROR;
}

// Whether two open handles are one file, by volume and file index.
bool same_file(HANDLE a, HANDLE b)
{
    BY_HANDLE_FILE_INFORMATION first;
    BY_HANDLE_FILE_INFORMATION second;
    return GetFileInformationByHandle(a, &first) != 0 && GetFileInformationByHandle(b, &second) != 0 &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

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

// ERROR_DISK_QUOTA_EXCEEDED, which the mingw-w64 headers leave out.
constexpr DWORD DISK_QUOTA_EXCEEDED = 1295;

// The common codes in the reasons both platforms share; every other is
// told by the system's own text.
platform_reason reason_of(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
        return platform_reason::missing_file;
    case ERROR_PATH_NOT_FOUND:
        return platform_reason::missing_folder;
    case ERROR_ACCESS_DENIED:
        return platform_reason::permission_denied;
    case ERROR_WRITE_PROTECT:
        return platform_reason::read_only;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return platform_reason::in_use;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
        return platform_reason::no_space;
    case DISK_QUOTA_EXCEEDED:
        return platform_reason::quota_used;
    case ERROR_FILE_TOO_LARGE:
        return platform_reason::too_large;
    case ERROR_FILENAME_EXCED_RANGE:
        return platform_reason::name_too_long;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        return platform_reason::reader_gone;
    case ERROR_CRC:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT:
    case ERROR_GEN_FAILURE:
        return platform_reason::device_error;
    default:
        return platform_reason::system;
    }
}

// The reason of a failed write to a standard stream: a handle that takes
// no write at all is one that was closed (wine hands a closed descriptor
// on as such a handle).
platform_reason output_reason(DWORD code)
{
    return code == ERROR_INVALID_HANDLE ? platform_reason::output_closed : reason_of(code);
}

// What the way to path meets first: a folder that is missing, or a file
// where a folder must be, with folder set to that much of path;
// missing_file when every folder on the way is there, none when a look
// fails otherwise.
platform_reason look_along(const char* path, char (&folder)[PATH_BUFFER_SIZE])
{
    for (size_t end = platform_root_length(path) + 1; end < PATH_BUFFER_SIZE && path[end - 1] != '\0'; ++end) {
        if (!platform_is_separator(path[end]) || platform_is_separator(path[end - 1]))
            continue;
        std::memcpy(folder, path, end);
        folder[end] = '\0';
        DWORD attributes = GetFileAttributesA(folder);
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            DWORD error = GetLastError();
            return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? platform_reason::missing_folder
                                                                                  : platform_reason::none;
        }
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            return platform_reason::not_a_folder;
    }
    folder[0] = '\0';
    return platform_reason::missing_file;
}

// Whether the file at path is one this run holds open: the share mode 0 of
// its own opens refuses the run itself as it refuses another program.
bool held_by_run(const char* path)
{
    HANDLE probe = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    bool held = false;
    for (const platform_file& slot : open_files)
        held = held || (slot.in_use && !slot.discards && same_file(slot.handle, probe));
    CloseHandle(probe);
    return held;
}

// A file at path where a folder must be: path itself named, without the
// separator it may end in.
void note_not_a_folder(const char* path)
{
    forget_failure();
    last_failure.reason = platform_reason::not_a_folder;
    size_t length = std::strlen(path);
    if (length >= sizeof last_failure.folder)
        length = sizeof last_failure.folder - 1;
    std::memcpy(last_failure.folder, path, length);
    last_failure.folder[length] = '\0';
    while (length > 1 && platform_is_separator(last_failure.folder[length - 1]))
        last_failure.folder[--length] = '\0';
}

// Records code, the GetLastError of a call that has just failed. path, when
// given, is the path that call was given: a missing name is told more
// closely by a look along it, for the folder that is missing or is a file,
// and a refused access by a look at what stands there.
void note_failure(DWORD code, const char* path = nullptr)
{
    last_failure.code = code;
    last_failure.folder[0] = '\0';
    last_failure.reason = reason_of(code);
    if (path == nullptr)
        return;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_DIRECTORY) {
        platform_reason along = look_along(path, last_failure.folder);
        if (along == platform_reason::missing_folder || along == platform_reason::not_a_folder ||
            (code == ERROR_FILE_NOT_FOUND && along == platform_reason::missing_file))
            last_failure.reason = along;
        else
            last_failure.folder[0] = '\0';
    } else if (code == ERROR_ACCESS_DENIED) {
        DWORD attributes = GetFileAttributesA(path);
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            last_failure.reason = platform_reason::directory_at_name;
    } else if (code == ERROR_SHARING_VIOLATION && held_by_run(path)) {
        last_failure.reason = platform_reason::held_by_run;
    }
}

// Whether the open handle is the file that standard output is redirected to.
bool is_standard_output(HANDLE handle)
{
    HANDLE output = standard_handle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE || GetFileType(output) != FILE_TYPE_DISK)
        return false;
    return same_file(output, handle);
}

// Whether path names the file that standard output is redirected to. The
// system's sharing rules stop a second opener of the run's own files, but
// standard output was opened by whoever started the run, perhaps with
// sharing: replaced, that file would lose its name while the console text
// still went to it.
bool names_standard_output(const char* path)
{
    // Access 0 only asks after the file; every sharing mode keeps the probe
    // out of the way of the file's other openers.
    HANDLE probe = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    bool same = is_standard_output(probe);
    CloseHandle(probe);
    return same;
}

// Set once the run has opened standard output's file as an input: console
// text written there would land in the archive or source itself.
bool output_is_input = false;
// The same for standard error, where console text goes when standard
// output carries data.
bool error_is_input = false;

// A write of data to standard output has failed.
bool standard_output_failed = false;

// Standard output or standard error was invalid when the run started: it
// stands on the null device, and a write to it fails all the same.
bool output_started_closed = false;
bool error_started_closed = false;


// Whether a directory on the way from the end of `directory` to the last
// component of the path is a reparse point. A component that does not
// exist is left to the create, which then fails.
bool passes_reparse_point(char* path, size_t directory_length)
{
    for (size_t i = directory_length; path[i] != '\0'; ++i) {
        if (!platform_is_separator(path[i]) || i == directory_length)
            continue;
        char separator = path[i];
        path[i] = '\0';
        DWORD attributes = GetFileAttributesA(path);
        path[i] = separator;
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            return true;
    }
    return false;
}

// The way last found free of reparse points: the path up to its last
// separator, and where the caller's directory ended in it. The next file on
// the same way is not looked at again; like every look before a create, it
// cannot see a junction planted after it.
char checked_way[PATH_BUFFER_SIZE];
size_t checked_way_length = 0;
size_t checked_directory_length = 0;

// Whether a directory on the way to path, below its first directory_length
// bytes, is a reparse point, looked at unless the way is the one checked last.
bool way_passes_reparse_point(char* path, size_t directory_length)
{
    size_t way_length = 0;
    for (size_t i = 0; path[i] != '\0'; ++i) {
        if (platform_is_separator(path[i]))
            way_length = i + 1;
    }
    if (checked_way_length != 0 && way_length == checked_way_length &&
        directory_length == checked_directory_length && std::memcmp(checked_way, path, way_length) == 0)
        return false;
    if (passes_reparse_point(path, directory_length))
        return true;
    std::memcpy(checked_way, path, way_length);
    checked_way_length = way_length;
    checked_directory_length = directory_length;
    return false;
}

// Whether an existing file at path may be replaced: not a directory, not a
// file that Windows protects from being created over (read-only, hidden,
// system), and not standard output's or one this run holds open, by
// identity. A sharing violation is not asked for: another run's passing
// look at the same name would cause one.
bool may_replace(const char* path, DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        note_refusal(platform_reason::directory_at_name);
        return false;
    }
    if ((attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) {
        note_refusal(platform_reason::permission_denied);
        return false;
    }
    if (names_standard_output(path)) {
        note_refusal(platform_reason::held_by_run);
        return false;
    }
    HANDLE probe = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        if (GetLastError() != ERROR_SHARING_VIOLATION)
            return true;
        note_refusal(platform_reason::in_use);
        return false;
    }
    bool held = false;
    for (const platform_file& slot : open_files)
        held = held || (slot.in_use && same_file(slot.handle, probe));
    CloseHandle(probe);
    if (held)
        note_refusal(platform_reason::held_by_run);
    return !held;
}

// Moves the temporary file over its name. A name that someone else has
// open cannot be replaced; a look that passes (another run's probe of the
// same name) is waited out, up to a second.
bool move_over(const char* temporary, const char* path, bool keeps_existing)
{
    // One that keeps what exists takes the name only where none stands.
    const DWORD flags = keeps_existing ? 0 : MOVEFILE_REPLACE_EXISTING;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (MoveFileExA(temporary, path, flags) != 0)
            return true;
        DWORD error = GetLastError();
        if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
            note_failure(error);
            return false;
        }
        Sleep(10);
    }
    note_failure(GetLastError());
    return false;
}

// Whether path names a device (NUL, a serial port; under wine also a Unix
// device such as /dev/full, which shows no attributes at all): it holds no
// bytes and is written as it is.
bool names_device(const char* path)
{
    HANDLE probe = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    bool device = GetFileType(probe) != FILE_TYPE_DISK;
    CloseHandle(probe);
    return device;
}

// Opens the device at path for writing as it is. The handle must show a
// device still: a file put at the name since the look is not written
// through, and is closed untouched.
platform_file* open_device(const char* path)
{
    HANDLE device = CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        note_failure(GetLastError(), path);
        return nullptr;
    }
    if (GetFileType(device) == FILE_TYPE_DISK) {
        CloseHandle(device);
        return nullptr;
    }
    return hold(device, path);
}

// A new file at path, exclusively, with the right to remove it by its
// handle (DELETE) should it be abandoned.
HANDLE create_new_file(const char* path)
{
    return CreateFileA(path, GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Marks an open file that this run created to be removed when its handle
// closes; false when the system refuses.
bool remove_on_close(HANDLE handle)
{
    FILE_DISPOSITION_INFO disposition;
    disposition.DeleteFile = TRUE;
    return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

// Holds a file this run has just created at path; removed again when no
// record is free.
platform_file* hold_created(HANDLE handle, const char* path)
{
    platform_file* file = hold(handle, path);
    if (file == nullptr) {
        DeleteFileA(path);
        return nullptr;
    }
    std::memcpy(file->path, path, std::strlen(path) + 1);
    file->created = true;
    file->unfinished = 1;
    return file;
}

// Ctrl-C, Ctrl-Break, a closed console: the unfinished files are marked
// to go when their handles close, and the system's own handler then ends
// the run as it would have.
BOOL WINAPI stop_run(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && event != CTRL_CLOSE_EVENT)
        return FALSE;
    for (platform_file& slot : open_files) {
        if (slot.unfinished != 0)
            remove_on_close(slot.handle);
    }
    return FALSE;
}

// A new file beside path, under a temporary name no one else uses and that
// says what it is.
platform_file* create_beside(const char* path)
{
    static unsigned serial = 0;
    size_t name_start = 0;
    for (size_t i = 0; path[i] != '\0'; ++i) {
        if (platform_is_separator(path[i]) || path[i] == ':')
            name_start = i + 1;
    }
    char temporary[PATH_BUFFER_SIZE + 32];
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::snprintf(temporary, sizeof temporary, "%.*s.partial-%lu-%u", static_cast<int>(name_start), path,
                      static_cast<unsigned long>(GetCurrentProcessId()), serial++);
        HANDLE handle = create_new_file(temporary);
        if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS)
            continue;
        if (handle == INVALID_HANDLE_VALUE) {
            note_failure(GetLastError(), path);
            return nullptr;
        }
        platform_file* file = hold_created(handle, temporary);
        if (file == nullptr)
            return nullptr;
        std::memcpy(file->temporary, temporary, sizeof temporary);
        std::memcpy(file->path, path, std::strlen(path) + 1);
        return file;
    }
    return nullptr;
}

}  // namespace

platform_file* platform_open_read(const char* path)
{
    forget_failure();
    HANDLE handle = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Share mode 0: a file this run holds is one that is in use.
        note_failure(GetLastError(), path);
        return nullptr;
    }
    // Only regular files: devices (NUL, CON, COM1) and pipes are refused as
    // a directory is.
    if (!is_disk_file(handle)) {
        note_refusal(platform_reason::not_regular);
        CloseHandle(handle);
        return nullptr;
    }
    if (is_standard_output(handle))
        output_is_input = true;
    HANDLE error = standard_handle(STD_ERROR_HANDLE);
    if (error != INVALID_HANDLE_VALUE && GetFileType(error) == FILE_TYPE_DISK && same_file(error, handle))
        error_is_input = true;
    return hold(handle, path);
}

namespace {

// The directory that created files go below (the `directory` of
// platform_create), held open by its handle for as long as the run creates
// files there, without FILE_SHARE_DELETE so that it cannot be renamed or
// replaced meanwhile, and the final path the system gives that handle.
// Every created file's own final path must lie below it.
HANDLE target_handle = INVALID_HANDLE_VALUE;
char target_argument[PATH_BUFFER_SIZE];
char target_final[PATH_BUFFER_SIZE * 2];
DWORD target_final_length = 0;

void hold_target(const char* directory)
{
    if (target_handle != INVALID_HANDLE_VALUE && std::strcmp(target_argument, directory) == 0)
        return;
    if (target_handle != INVALID_HANDLE_VALUE)
        CloseHandle(target_handle);
    target_final_length = 0;
    std::memcpy(target_argument, directory, std::strlen(directory) + 1);
    target_handle = CreateFileA(directory[0] == '\0' ? "." : directory, FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target_handle == INVALID_HANDLE_VALUE)
        return;
    DWORD length = GetFinalPathNameByHandleA(target_handle, target_final, sizeof target_final, 0);
    if (length != 0 && length < sizeof target_final)
        target_final_length = length;
}

// Whether the file that a create gave lies below the held target: its
// final path begins with the target's and a separator. Unknown (the
// system cannot tell) counts as below.
bool lands_below_target(HANDLE handle)
{
    if (target_final_length == 0)
        return true;
    char final_path[PATH_BUFFER_SIZE * 2];
    DWORD length = GetFinalPathNameByHandleA(handle, final_path, sizeof final_path, 0);
    if (length == 0 || length >= sizeof final_path)
        return true;
    if (length <= target_final_length || !platform_is_separator(final_path[target_final_length]))
        return false;
    for (DWORD i = 0; i < target_final_length; ++i) {
        if (ascii_lower(static_cast<uint8_t>(final_path[i])) != ascii_lower(static_cast<uint8_t>(target_final[i])))
            return false;
    }
    return true;
}

// A created file that landed elsewhere than below the target (a link was
// swapped in on the way between the look and the create) is removed again
// by its handle, before any byte is written: nullptr with through_link.
platform_file* kept_below_target(platform_file* file, platform_create_failure& failure)
{
    if (file == nullptr || !file->created || lands_below_target(file->handle))
        return file;
    remove_on_close(file->handle);
    CloseHandle(file->handle);
    file->unfinished = 0;
    file->in_use = false;
    file->temporary[0] = '\0';
    failure = platform_create_failure::through_link;
    return nullptr;
}

// Joins directory and name into path and checks the way to it: false, with
// failure set, for a name that is empty, ends in a separator, does not fit
// a path, or leads through a reparse point below the directory.
bool reach_name(const char* directory, const char* name, char (&path)[PATH_BUFFER_SIZE],
                platform_create_failure& failure)
{
    forget_failure();
    failure = platform_create_failure::cannot_create;
    std::memset(path, 0, sizeof path);
    size_t directory_length = std::strlen(directory);
    size_t name_length = std::strlen(name);
    if (name_length == 0 || platform_is_separator(name[name_length - 1]) ||
        directory_length + name_length >= sizeof path)
        return false;
    std::memcpy(path, directory, directory_length);
    std::memcpy(path + directory_length, name, name_length);
    hold_target(directory);
    if (way_passes_reparse_point(path, directory_length)) {
        failure = platform_create_failure::through_link;
        return false;
    }
    return true;
}

// The folders on the way that platform_make_folders made or entered last,
// each held open without FILE_SHARE_DELETE until the next way is made, so
// that none can be renamed, removed or replaced by a junction while the
// folders below it and the files in it are made by their paths. made_way is
// that way: the path up to its last separator.
constexpr size_t MOST_WAY_FOLDERS = PATH_BUFFER_SIZE / 2;
HANDLE way_folders[MOST_WAY_FOLDERS];
size_t way_folder_count = 0;
char made_way[PATH_BUFFER_SIZE];

void release_way_folders()
{
    while (way_folder_count != 0)
        CloseHandle(way_folders[--way_folder_count]);
    made_way[0] = '\0';
}

// The folder at path, held; what stands there itself when it is a reparse
// point, not what that leads to.
HANDLE hold_folder(const char* path)
{
    return CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The folder at path, made where nothing stands, held and checked: a
// folder, no reparse point, below the target. INVALID_HANDLE_VALUE, with
// failure and the reason set, when it is not.
HANDLE enter_folder(const char* path, platform_create_failure& failure)
{
    HANDLE folder = hold_folder(path);
    if (folder == INVALID_HANDLE_VALUE) {
        if (CreateDirectoryA(path, nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
            note_failure(GetLastError(), path);
            return INVALID_HANDLE_VALUE;
        }
        folder = hold_folder(path);
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    if (folder == INVALID_HANDLE_VALUE || GetFileInformationByHandle(folder, &information) == 0) {
        note_failure(GetLastError(), path);
        if (folder != INVALID_HANDLE_VALUE)
            CloseHandle(folder);
        return INVALID_HANDLE_VALUE;
    }
    const DWORD attributes = information.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 || !lands_below_target(folder)) {
        failure = platform_create_failure::through_link;
        note_refusal(platform_reason::none);
    } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        note_not_a_folder(path);
    } else {
        return folder;
    }
    CloseHandle(folder);
    return INVALID_HANDLE_VALUE;
}

}  // namespace

bool platform_make_folders(const char* directory, const char* name, platform_create_failure& failure)
{
    char path[PATH_BUFFER_SIZE];
    if (!reach_name(directory, name, path, failure))
        return false;
    const size_t directory_length = std::strlen(directory);
    size_t way_length = 0;
    for (size_t i = directory_length; path[i] != '\0'; ++i) {
        if (platform_is_separator(path[i]))
            way_length = i + 1;
    }
    if (way_length == 0 ||
        (std::strlen(made_way) == way_length && std::memcmp(made_way, path, way_length) == 0)) {
        failure = platform_create_failure::none;
        return true;
    }
    release_way_folders();
    for (size_t i = directory_length + 1; i < way_length; ++i) {
        if (!platform_is_separator(path[i]) || platform_is_separator(path[i - 1]))
            continue;
        const char separator = path[i];
        path[i] = '\0';
        HANDLE folder = enter_folder(path, failure);
        path[i] = separator;
        if (folder == INVALID_HANDLE_VALUE) {
            release_way_folders();
            return false;
        }
        way_folders[way_folder_count++] = folder;
    }
    std::memcpy(made_way, path, way_length);
    made_way[way_length] = '\0';
    failure = platform_create_failure::none;
    return true;
}

platform_file* platform_create(const char* directory, const char* name, platform_create_failure& failure,
                               bool at_once)
{
    char path[PATH_BUFFER_SIZE];
    if (!reach_name(directory, name, path, failure))
        return nullptr;
    // A file written at once at a name where nothing stands is created
    // there, with no look at it, no temporary name and no move. Any failure
    // takes the way below, which finds out what stands there.
    if (at_once) {
        HANDLE fresh = create_new_file(path);
        if (fresh != INVALID_HANDLE_VALUE) {
            platform_file* file = hold_created(fresh, path);
            failure = file != nullptr ? platform_create_failure::none : failure;
            return kept_below_target(file, failure);
        }
    }
    if (names_device(path)) {
        platform_file* device = open_device(path);
        if (device != nullptr)
            failure = platform_create_failure::none;
        return device;
    }
    DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES && !may_replace(path, attributes))
        return nullptr;
    platform_file* created = create_beside(path);
    if (created != nullptr)
        failure = platform_create_failure::none;
    return kept_below_target(created, failure);
}

platform_file* platform_create_new(const char* directory, const char* name, platform_create_failure& failure)
{
    char path[PATH_BUFFER_SIZE];
    if (!reach_name(directory, name, path, failure))
        return nullptr;
    // Whatever stands at the name, a device included, is left.
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES || names_device(path)) {
        failure = platform_create_failure::exists;
        return nullptr;
    }
    platform_file* created = create_beside(path);
    if (created != nullptr) {
        created->keeps_existing = true;
        failure = platform_create_failure::none;
    }
    return kept_below_target(created, failure);
}

platform_file* platform_discard()
{
    platform_file* file = hold(INVALID_HANDLE_VALUE, "");
    if (file != nullptr) {
        file->borrowed = true;
        file->discards = true;
    }
    return file;
}

platform_file* platform_standard_input()
{
    forget_failure();
    HANDLE input = standard_handle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE)
        return nullptr;
    const bool disk = GetFileType(input) == FILE_TYPE_DISK;
    if (disk) {
        for (const platform_file& slot : open_files) {
            if (slot.in_use && !slot.discards && same_file(slot.handle, input)) {
                note_refusal(platform_reason::held_by_run);
                return nullptr;
            }
        }
        if (is_standard_output(input))
            output_is_input = true;
    }
    platform_file* file = hold(input, "");
    if (file != nullptr) {
        file->borrowed = true;
        file->directory_known = false;
    }
    return file;
}

bool platform_can_seek(platform_file* file)
{
    return GetFileType(file->handle) == FILE_TYPE_DISK;
}

platform_file* platform_standard_output()
{
    forget_failure();
    HANDLE output = standard_handle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE)
        return nullptr;
    // A file of the run's own under standard output: its identity against
    // every file the run holds.
    if (GetFileType(output) == FILE_TYPE_DISK) {
        for (const platform_file& slot : open_files) {
            if (slot.in_use && !slot.discards && same_file(slot.handle, output)) {
                note_refusal(platform_reason::held_by_run);
                return nullptr;
            }
        }
    }
    // Its directory is not known: no free space is asked for.
    platform_file* file = hold(output, "");
    if (file != nullptr) {
        file->borrowed = true;
        file->directory_known = false;
    }
    return file;
}

platform_file* platform_open_stream(const char* path, bool& is_stream)
{
    // A device or a pipe: NUL, CON, a serial port, \\.\pipe\NAME (and under
    // wine a Unix device such as /dev/full). A device name is the device
    // even where it cannot be opened (CON in a process without a console):
    // the create error then, and never a file made to take its name.
    forget_failure();
    is_stream = names_device(path) || windows_name_is_device(path);
    return is_stream ? open_device(path) : nullptr;
}

bool platform_names_standard_output(const char* /*path*/)
{
    // No path here is a link to standard output's own stream: CON is the
    // console, whatever standard output is.
    return false;
}

bool platform_close(platform_file* file, bool* name_taken)
{
    if (name_taken != nullptr)
        *name_taken = false;
    if (file == nullptr || !file->in_use)
        return true;
    if (file->temporary[0] == '\0')
        file->unfinished = 0;
    if (!file->borrowed)
        CloseHandle(file->handle);
    file->in_use = false;
    if (file->temporary[0] == '\0')
        return true;
    bool named = move_over(file->temporary, file->path, file->keeps_existing);
    if (!named) {
        DWORD error = GetLastError();
        if (name_taken != nullptr)
            *name_taken = file->keeps_existing && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS);
        DeleteFileA(file->temporary);
    }
    file->unfinished = 0;
    file->temporary[0] = '\0';
    return named;
}

void platform_abandon(platform_file* file)
{
    if (file == nullptr || !file->in_use)
        return;
    file->unfinished = 0;
    // Removed by its handle, so that only this file goes, whatever now
    // stands at its path; by the path where the system refuses that.
    bool removed = file->created && remove_on_close(file->handle);
    if (!file->borrowed)
        CloseHandle(file->handle);
    file->in_use = false;
    if (file->created && !removed)
        DeleteFileA(file->temporary[0] != '\0' ? file->temporary : file->path);
    file->temporary[0] = '\0';
}

uint32_t platform_read_head(const char* path, void* buffer, uint32_t count)
{
    // Share mode 0 like every open of the run: a file the run holds cannot
    // be opened.
    HANDLE handle = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return 0;
    uint32_t done = 0;
    auto* bytes = static_cast<unsigned char*>(buffer);
    while (is_disk_file(handle) && done < count) {
        DWORD got = 0;
        if (ReadFile(handle, bytes + done, count - done, &got, nullptr) == 0 || got == 0)
            break;
        done += got;
    }
    CloseHandle(handle);
    return done;
}

bool platform_seek(platform_file* file, uint64_t offset)
{
    LARGE_INTEGER distance;
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return SetFilePointerEx(file->handle, distance, nullptr, FILE_BEGIN) != 0;
}

uint64_t platform_position(platform_file* file)
{
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    LARGE_INTEGER position;
    if (SetFilePointerEx(file->handle, zero, &position, FILE_CURRENT) == 0)
        return 0;
    return static_cast<uint64_t>(position.QuadPart);
}

uint64_t platform_size(platform_file* file)
{
    LARGE_INTEGER size;
    if (GetFileSizeEx(file->handle, &size) == 0)
        return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

uint32_t platform_read(platform_file* file, void* buffer, uint32_t count)
{
    auto* bytes = static_cast<unsigned char*>(buffer);
    uint32_t done = 0;
    file->read_failed = false;
    while (done < count) {
        DWORD got = 0;
        if (ReadFile(file->handle, bytes + done, count - done, &got, nullptr) == 0) {
            // A pipe whose writer has gone ends as a file does.
            const DWORD error = GetLastError();
            file->read_failed = error != ERROR_HANDLE_EOF && error != ERROR_BROKEN_PIPE;
            if (file->read_failed)
                note_failure(error);
            break;
        }
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

bool platform_read_failed(platform_file* file)
{
    return file->read_failed;
}

uint32_t platform_read_at(platform_file* file, uint64_t offset, void* buffer, uint32_t count)
{
    if (!platform_seek(file, offset)) {
        file->read_failed = true;
        return 0;
    }
    return platform_read(file, buffer, count);
}

bool platform_write(platform_file* file, const void* buffer, uint32_t count)
{
    if (file->discards)
        return true;
    // Standard output that was invalid at the start takes no data, though
    // the null device holds its place.
    if (file->borrowed && output_started_closed) {
        note_refusal(platform_reason::output_closed);
        standard_output_failed = true;
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        DWORD put = 0;
        const bool wrote = WriteFile(file->handle, bytes + done, count - done, &put, nullptr) != 0;
        if (!wrote || put == 0) {
            // A write that takes nothing and tells no error found no room.
            const DWORD code = wrote ? ERROR_DISK_FULL : GetLastError();
            note_failure(code);
            if (file->borrowed) {
                last_failure.reason = output_reason(code);
                standard_output_failed = true;
            }
            return false;
        }
        done += put;
    }
    return true;
}

bool platform_standard_output_failed()
{
    return standard_output_failed;
}

uint32_t platform_copy_range(platform_file* /*source*/, platform_file* /*target*/, uint32_t /*count*/)
{
    // No kernel-side copy between two open handles: the caller's buffer
    // moves every byte.
    return 0;
}

bool platform_reserve(platform_file* /*file*/, uint64_t /*count*/)
{
    // Room is not set aside ahead of the writes here; they go on as usual.
    return false;
}

uint64_t platform_free_space(platform_file* file)
{
    if (!file->directory_known || GetFileType(file->handle) != FILE_TYPE_DISK)
        return UINT64_MAX;
    ULARGE_INTEGER available;
    if (GetDiskFreeSpaceExA(file->directory[0] == '\0' ? nullptr : file->directory, &available, nullptr,
                            nullptr) == 0)
        return UINT64_MAX;
    return available.QuadPart;
}

// The digest is a hash object of the system's hashing service. The
// algorithm's provider is opened once, at the first digest, and held for
// the process: opening it is the costly step.
struct platform_sha256 {
    BCRYPT_HASH_HANDLE hash;
};

namespace {

BCRYPT_ALG_HANDLE sha256_provider()
{
    static BCRYPT_ALG_HANDLE const provider = [] {
        BCRYPT_ALG_HANDLE opened = nullptr;
        if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            return BCRYPT_ALG_HANDLE{nullptr};
        return opened;
    }();
    return provider;
}

}  // namespace

platform_sha256* platform_sha256_begin()
{
    BCRYPT_ALG_HANDLE provider = sha256_provider();
    BCRYPT_HASH_HANDLE hash = nullptr;
    if (provider == nullptr || !BCRYPT_SUCCESS(BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0)))
        return nullptr;
    return new platform_sha256{hash};
}

bool platform_sha256_add(platform_sha256* digest, const void* bytes, size_t count)
{
    // The service takes at most 4 GiB - 1 bytes a call.
    const auto* at = static_cast<const UCHAR*>(bytes);
    while (count > 0) {
        ULONG piece = count > 0x40000000u ? 0x40000000u : static_cast<ULONG>(count);
        if (!BCRYPT_SUCCESS(BCryptHashData(digest->hash, const_cast<UCHAR*>(at), piece, 0)))
            return false;
        at += piece;
        count -= piece;
    }
    return true;
}

bool platform_sha256_finish(platform_sha256* digest, uint8_t (&out)[platform_sha256_size])
{
    bool done = BCRYPT_SUCCESS(BCryptFinishHash(digest->hash, out, platform_sha256_size, 0));
    platform_sha256_abandon(digest);
    return done;
}

void platform_sha256_abandon(platform_sha256* digest)
{
    if (digest == nullptr)
        return;
    BCryptDestroyHash(digest->hash);
    delete digest;
}

bool platform_delete_file(const char* path)
{
    forget_failure();
    if (DeleteFileA(path) != 0)
        return true;
    note_failure(GetLastError(), path);
    return false;
}

bool platform_make_directory(const char* path)
{
    forget_failure();
    if (CreateDirectoryA(path, nullptr) != 0)
        return true;
    note_failure(GetLastError(), path);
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
    if (size == 0)
        return;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  static_cast<DWORD>(code), MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buffer,
                                  static_cast<DWORD>(size), nullptr);
    if (length == 0)
        std::snprintf(buffer, size, "system error %lu", code);
}

bool platform_path_exists(const char* path)
{
    return PathFileExistsA(path) != 0;
}

platform_path_kind platform_kind_of_path(const char* path)
{
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return platform_path_kind::none;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return platform_path_kind::directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return platform_path_kind::stream;
    return platform_path_kind::regular;
}

void* platform_buffer_obtain(size_t size)
{
    // Fresh committed pages are zero-filled; a block of 0 bytes still gets
    // an address of its own.
    return VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_COMMIT, PAGE_READWRITE);
}

void platform_buffer_release(void* block, size_t size)
{
    VirtualFree(block, size == 0 ? 1 : size, MEM_DECOMMIT);
    VirtualFree(block, 0, MEM_RELEASE);
}

void platform_failures_as_results()
{
    // No message box for a drive without a medium or a missing DLL: a failed
    // call is an error line of the run, never a dialog. A write to a pipe
    // whose reader has gone, or to a full disk, fails on its own here.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    SetConsoleCtrlHandler(stop_run, TRUE);
}

void platform_standard_streams_open()
{
    // A standard handle left invalid by whoever started the run is put on
    // the null device, so that console writes go nowhere rather than into a
    // file that happens to receive the same handle value.
    static const DWORD STANDARD[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD which : STANDARD) {
        if (handle_is_open(standard_handle(which)))
            continue;
        output_started_closed = output_started_closed || which == STD_OUTPUT_HANDLE;
        error_started_closed = error_started_closed || which == STD_ERROR_HANDLE;
        HANDLE placeholder =
            CreateFileA("NUL", which == STD_INPUT_HANDLE ? GENERIC_READ : GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (placeholder != INVALID_HANDLE_VALUE)
            SetStdHandle(which, placeholder);
    }
}

void platform_note_standard_output()
{
    // Nothing to keep: platform_create compares each path with the file
    // standard output is at that moment (names_standard_output).
}

namespace {

DWORD standard_stream(platform_stream stream)
{
    return stream == platform_stream::error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
}

}  // namespace

namespace {

// A console write to standard output failed: the first reason is kept.
bool console_write_failed(platform_stream stream, platform_reason reason, DWORD code)
{
    if (stream == platform_stream::output && console_failure.reason == platform_reason::none)
        console_failure = platform_failure{reason, code, {}};
    return false;
}

}  // namespace

bool platform_console_write(platform_stream stream, const void* bytes, size_t count)
{
    // WriteFile passes the bytes as they are: "\n" stays one byte, and a
    // console shows them in its code page.
    HANDLE output = standard_handle(standard_stream(stream));
    const bool closed = stream == platform_stream::output ? output_started_closed : error_started_closed;
    if (output == INVALID_HANDLE_VALUE || closed)
        return console_write_failed(stream, platform_reason::output_closed, 0);
    if (stream == platform_stream::output ? output_is_input : error_is_input)
        return console_write_failed(stream, platform_reason::held_by_run, 0);
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count != 0) {
        DWORD piece = count > 0x10000 ? 0x10000 : static_cast<DWORD>(count);
        DWORD put = 0;
        const bool wrote = WriteFile(output, next, piece, &put, nullptr) != 0;
        if (!wrote || put == 0) {
            // A write that takes nothing and tells no error found no room.
            const DWORD code = wrote ? ERROR_DISK_FULL : GetLastError();
            return console_write_failed(stream, output_reason(code), code);
        }
        next += put;
        count -= put;
    }
    return true;
}

bool platform_is_terminal(platform_stream stream)
{
    HANDLE output = standard_handle(standard_stream(stream));
    DWORD mode = 0;
    return output != INVALID_HANDLE_VALUE && GetFileType(output) == FILE_TYPE_CHAR &&
           GetConsoleMode(output, &mode) != 0;
}

const char* platform_terminal_marker()
{
    // The console draws byte 0xFE of its PC code page itself, as the small
    // filled square.
    return "\xFE";
}

bool platform_is_separator(char c)
{
    return c == '\\' || c == '/';
}

size_t platform_root_length(const char* path)
{
    if (platform_is_separator(path[0]) && platform_is_separator(path[1])) {
        // \\server\share, with the separator after it when there is one.
        size_t length = 2;
        for (int part = 0; part < 2; ++part) {
            while (path[length] != '\0' && !platform_is_separator(path[length]))
                ++length;
            if (path[length] == '\0')
                return length;
            ++length;
        }
        return length;
    }
    if (platform_is_separator(path[0]))
        return 1;
    if (path[0] != '\0' && path[1] == ':')
        return platform_is_separator(path[2]) ? 3 : 2;
    return 0;
}

namespace {

// Calls visit with the name of every file (no directory) that pattern
// matches; the number of them.
template <typename Visit>
size_t each_match(const char* pattern, Visit visit)
{
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern, &found);
    if (search == INVALID_HANDLE_VALUE)
        return 0;
    size_t count = 0;
    do {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            visit(found.cFileName);
            ++count;
        }
    } while (FindNextFileA(search, &found) != 0);
    FindClose(search);
    return count;
}

// Names compared with A to Z folded, then byte for byte.
bool name_before(const char* a, const char* b)
{
    for (size_t i = 0;; ++i) {
        uint8_t x = ascii_lower(static_cast<uint8_t>(a[i]));
        uint8_t y = ascii_lower(static_cast<uint8_t>(b[i]));
        if (x != y)
            return x < y;
        if (a[i] == '\0')
            return std::strcmp(a, b) < 0;
    }
}

}  // namespace

size_t platform_each_file_named(const char* operand, void (*take)(const char* path, void* context), void* context)
{
    // A directory part too long for any path is left to the caller's refusal.
    const size_t directory_length = path_part_length(operand);
    if (std::strpbrk(operand + directory_length, "*?") == nullptr || directory_length >= PATH_BUFFER_SIZE) {
        take(operand, context);
        return 1;
    }
    // The names are held in one block: counted first, then copied, sorted
    // and passed on with the operand's directory part before each.
    size_t count = 0;
    size_t bytes = 0;
    each_match(operand, [&](const char* name) {
        ++count;
        bytes += std::strlen(name) + 1;
    });
    if (count == 0)
        return 0;
    const size_t block_size = count * sizeof(char*) + bytes;
    void* block = platform_buffer_obtain(block_size);
    if (block == nullptr)
        return 0;
    auto** names = static_cast<char**>(block);
    char* text = static_cast<char*>(block) + count * sizeof(char*);
    size_t held = 0;
    each_match(operand, [&](const char* name) {
        const size_t length = std::strlen(name) + 1;
        if (held == count || static_cast<size_t>(text + length - static_cast<char*>(block)) > block_size)
            return;
        std::memcpy(text, name, length);
        names[held++] = text;
        text += length;
    });
    std::sort(names, names + held, name_before);
    char path[PATH_BUFFER_SIZE + MAX_PATH];
    for (size_t i = 0; i < held; ++i) {
        std::memcpy(path, operand, directory_length);
        std::strcpy(path + directory_length, names[i]);
        take(path, context);
    }
    platform_buffer_release(block, block_size);
    return held;
}

void platform_release_directories()
{
    release_way_folders();
    if (target_handle != INVALID_HANDLE_VALUE)
        CloseHandle(target_handle);
    target_handle = INVALID_HANDLE_VALUE;
    target_final_length = 0;
}

bool platform_name_is_plain_file(const char* name)
{
    return windows_name_is_plain_file(name);
}

bool platform_name_can_be_created(const char* name)
{
    return !windows_name_has_forbidden_byte(name);
}

// A walked directory: its path, ended by a separator, and a handle that
// holds it, shared for reading and writing but not for deletion, so that it
// cannot be renamed or replaced by a link while it is walked.
struct platform_directory {
    char path[PATH_BUFFER_SIZE];
    HANDLE held;
    HANDLE find;
    WIN32_FIND_DATAA found;
    bool started;  // the search has begun: it begins at the first entry asked for
    bool pending;  // found holds an entry not yet handed out
};

namespace {

platform_entry_kind kind_of(DWORD attributes)
{
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return platform_entry_kind::link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return platform_entry_kind::directory;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return platform_entry_kind::other;
    return platform_entry_kind::regular;
}

// Opens the directory at path (which fits PATH_BUFFER_SIZE with a
// separator and "*" after it). A reparse point there is refused when
// below_walk is set.
platform_directory* open_directory_at(const char* path, bool below_walk)
{
    size_t length = std::strlen(path);
    if (length == 0 || length + 2 >= PATH_BUFFER_SIZE)
        return nullptr;
    HANDLE held = CreateFileA(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS | (below_walk ? FILE_FLAG_OPEN_REPARSE_POINT : 0), nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        note_failure(GetLastError(), path);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information = {};
    if (GetFileInformationByHandle(held, &information) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (below_walk && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)) {
        if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            note_not_a_folder(path);
        CloseHandle(held);
        return nullptr;
    }
    auto* directory = static_cast<platform_directory*>(calloc(1, sizeof(platform_directory)));
    if (directory == nullptr) {
        CloseHandle(held);
        return nullptr;
    }
    std::memcpy(directory->path, path, length + 1);
    if (!platform_is_separator(path[length - 1]) && path[length - 1] != ':')
        directory->path[length++] = '\\';
    directory->path[length] = '\0';
    directory->held = held;
    directory->find = INVALID_HANDLE_VALUE;
    return directory;
}

// The path of `name` inside the directory; false when it does not fit.
bool path_in(const platform_directory* directory, const char* name, char (&path)[PATH_BUFFER_SIZE])
{
    size_t used = std::strlen(directory->path);
    size_t length = std::strlen(name);
    if (used + length >= sizeof path)
        return false;
    std::memcpy(path, directory->path, used);
    std::memcpy(path + used, name, length + 1);
    return true;
}

// Opens the regular file at path for reading, exclusively; a reparse point
// there is not followed but refused.
platform_file* open_read_not_followed(const char* path)
{
    HANDLE handle = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        note_failure(GetLastError(), path);
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (!is_disk_file(handle) || GetFileInformationByHandle(handle, &information) == 0 ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        CloseHandle(handle);
        return nullptr;
    }
    return hold(handle, path);
}

}  // namespace

platform_directory* platform_open_directory(const char* path)
{
    forget_failure();
    return open_directory_at(path, false);
}

platform_directory* platform_open_subdirectory(platform_directory* parent, const char* name)
{
    forget_failure();
    char path[PATH_BUFFER_SIZE];
    if (!path_in(parent, name, path))
        return nullptr;
    return open_directory_at(path, true);
}

void platform_close_directory(platform_directory* directory)
{
    if (directory == nullptr)
        return;
    if (directory->find != INVALID_HANDLE_VALUE)
        FindClose(directory->find);
    CloseHandle(directory->held);
    free(directory);
}

namespace {

// Begins the directory's search. It begins when the first entry is asked
// for, not when the directory is opened, so that the walk sees what was
// made in between (the archive's temporary file among it), as a listing
// read as it goes does.
void start_search(platform_directory* directory)
{
    directory->started = true;
    char pattern[PATH_BUFFER_SIZE];
    size_t length = std::strlen(directory->path);
    std::memcpy(pattern, directory->path, length);
    pattern[length] = '*';
    pattern[length + 1] = '\0';
    directory->find = FindFirstFileA(pattern, &directory->found);
    directory->pending = directory->find != INVALID_HANDLE_VALUE;
}

}  // namespace

bool platform_next_entry(platform_directory* directory, platform_directory_entry& entry)
{
    if (!directory->started)
        start_search(directory);
    for (;;) {
        if (!directory->pending && (directory->find == INVALID_HANDLE_VALUE ||
                                    FindNextFileA(directory->find, &directory->found) == 0))
            return false;
        directory->pending = false;
        const char* name = directory->found.cFileName;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
            continue;
        entry.name = name;
        entry.kind = kind_of(directory->found.dwFileAttributes);
        entry.size = entry.kind == platform_entry_kind::regular
                         ? (uint64_t{directory->found.nFileSizeHigh} << 32) | directory->found.nFileSizeLow
                         : 0;
        entry.identity = platform_file_identity{0, 0};
        entry.identity_known = false;
        return true;
    }
}

namespace {

// The identity of what stands at path, a link or directory looked at
// itself (FILE_FLAG_OPEN_REPARSE_POINT, FILE_FLAG_BACKUP_SEMANTICS).
bool identify_at(const char* path, platform_file_identity& identity)
{
    HANDLE probe = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION information;
    bool known = GetFileInformationByHandle(probe, &information) != 0;
    CloseHandle(probe);
    if (known)
        identity = platform_file_identity{information.dwVolumeSerialNumber,
                                          (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    return known;
}

}  // namespace

bool platform_identify_in(platform_directory* directory, const char* name, platform_file_identity& identity)
{
    forget_failure();
    char path[PATH_BUFFER_SIZE];
    if (!path_in(directory, name, path))
        return false;
    if (identify_at(path, identity))
        return true;
    note_failure(GetLastError(), path);
    return false;
}

bool platform_identify_path(const char* path, platform_file_identity& identity)
{
    return identify_at(path, identity);
}

bool platform_same_name(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        bool separators = platform_is_separator(*a) && platform_is_separator(*b);
        if (!separators && ascii_lower(static_cast<uint8_t>(*a)) != ascii_lower(static_cast<uint8_t>(*b)))
            return false;
        if (*a == '\0')
            return true;
    }
}

platform_file* platform_open_read_in(platform_directory* directory, const char* name)
{
    forget_failure();
    char path[PATH_BUFFER_SIZE];
    if (!path_in(directory, name, path))
        return nullptr;
    return open_read_not_followed(path);
}

platform_file* platform_open_read_below(platform_directory* directory, const char* name)
{
    forget_failure();
    char path[PATH_BUFFER_SIZE];
    size_t length = std::strlen(name);
    if (length == 0 || platform_is_separator(name[length - 1]) || !path_in(directory, name, path))
        return nullptr;
    if (passes_reparse_point(path, std::strlen(directory->path)))
        return nullptr;
    return open_read_not_followed(path);
}

bool platform_identify(platform_file* file, platform_file_identity& identity)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(file->handle, &information) == 0)
        return false;
    identity = platform_file_identity{information.dwVolumeSerialNumber,
                                      (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow};
    return true;
}

bool platform_stamp(platform_file* file, platform_file_stamp& stamp)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileInformationByHandle(file->handle, &information) == 0)
        return false;
    const FILETIME& written = information.ftLastWriteTime;
    stamp = platform_file_stamp{(uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow,
                                (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime, 0};
    return true;
}

platform_file* platform_create_whole(const char* directory, const char* name, platform_create_failure& failure)
{
    char path[PATH_BUFFER_SIZE];
    if (!reach_name(directory, name, path, failure))
        return nullptr;
    DWORD attributes = GetFileAttributesA(path);
    if (names_device(path)) {
        note_refusal(platform_reason::not_regular);
        return nullptr;
    }
    if (attributes != INVALID_FILE_ATTRIBUTES && !may_replace(path, attributes))
        return nullptr;
    platform_file* created = create_beside(path);
    if (created != nullptr)
        failure = platform_create_failure::none;
    return kept_below_target(created, failure);
}

void platform_stop_at(const char* /*stage*/)
{
    // A Windows process has no stop that another continues; the tests that
    // stop a run run on POSIX only.
}
