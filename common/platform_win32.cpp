// Win32 implementation of the platform seam.
//
// Files are opened with share mode 0, so exclusive opening is the system's
// own: while the run holds a file, a second opener fails under whatever path
// names it, and CREATE_ALWAYS on a held file fails before anything is cut.
// Path logic stays in paths.cpp; this file only says that "\" and "/" both
// separate and what a root is.

#include "platform.h"

#include "ascii.h"
#include "constants.h"

#include <cstring>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// shlwapi.h after windows.h, whose types it uses.
#include <shlwapi.h>

struct platform_file {
    HANDLE handle;
    bool in_use;
    // The directory part of the path the file was opened by ("" for the
    // current directory), for the free-space query; unknown when too long.
    char directory[PATH_BUFFER_SIZE];
    bool directory_known;
};

const char PLATFORM_SEPARATOR = '\\';

namespace {

// The tools hold at most two files at a time; a few more slots leave room.
constexpr int OPEN_FILE_SLOTS = 8;
platform_file open_files[OPEN_FILE_SLOTS];

platform_file* hold(HANDLE handle, const char* path)
{
    for (platform_file& slot : open_files) {
        if (slot.in_use)
            continue;
        slot.handle = handle;
        slot.in_use = true;
        size_t directory_length = 0;
        for (size_t i = 0; path[i] != '\0'; ++i) {
            if (platform_is_separator(path[i]) || path[i] == ':')
                directory_length = i + 1;
        }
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

// Whether the component [start, end) of a name is a device name: CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM1 to COM9 or LPT1 to LPT9, in any letter
// case. The device is named by the part before the first "." whatever
// extension follows, and blanks before that "." do not count.
bool is_device_name(const char* start, const char* end)
{
    const char* base_end = start;
    while (base_end != end && *base_end != '.')
        ++base_end;
    while (base_end != start && base_end[-1] == ' ')
        --base_end;
    char base[8] = {};
    size_t length = static_cast<size_t>(base_end - start);
    if (length < 3 || length > 7)
        return false;
    for (size_t i = 0; i < length; ++i)
        base[i] = static_cast<char>(ascii_lower(static_cast<uint8_t>(start[i])));
    static const char* const DEVICES[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    for (const char* device : DEVICES) {
        if (std::strcmp(base, device) == 0)
            return true;
    }
    return length == 4 && (std::memcmp(base, "com", 3) == 0 || std::memcmp(base, "lpt", 3) == 0) &&
           base[3] >= '1' && base[3] <= '9';
}

// Whether path names the file that standard output is redirected to. The
// system's sharing rules stop a second opener of the run's own files, but
// standard output was opened by whoever started the run, perhaps with
// sharing: created over, that file would be emptied and then overwritten by
// the console text.
bool names_standard_output(const char* path)
{
    HANDLE output = standard_handle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE || GetFileType(output) != FILE_TYPE_DISK)
        return false;
    BY_HANDLE_FILE_INFORMATION held;
    if (GetFileInformationByHandle(output, &held) == 0)
        return false;
    // Access 0 only asks after the file; every sharing mode keeps the probe
    // out of the way of the file's other openers.
    HANDLE probe = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
        return false;
    BY_HANDLE_FILE_INFORMATION named;
    bool same = GetFileInformationByHandle(probe, &named) != 0 &&
                named.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
                named.nFileIndexHigh == held.nFileIndexHigh && named.nFileIndexLow == held.nFileIndexLow;
    CloseHandle(probe);
    return same;
}

}  // namespace

platform_file* platform_open_read(const char* path)
{
    HANDLE handle = CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    // Only regular files: devices (NUL, CON, COM1) and pipes are refused as
    // a directory is.
    if (!is_disk_file(handle)) {
        CloseHandle(handle);
        return nullptr;
    }
    return hold(handle, path);
}

platform_file* platform_create(const char* path)
{
    // A file this run holds (share mode 0) makes this fail with a sharing
    // violation, and the file keeps its length; so does standard output's.
    if (names_standard_output(path))
        return nullptr;
    HANDLE handle = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return nullptr;
    return hold(handle, path);
}

void platform_close(platform_file* file)
{
    if (file == nullptr || !file->in_use)
        return;
    CloseHandle(file->handle);
    file->in_use = false;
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
    while (done < count) {
        DWORD got = 0;
        if (ReadFile(file->handle, bytes + done, count - done, &got, nullptr) == 0 || got == 0)
            break;
        done += got;
    }
    return done;
}

uint32_t platform_read_at(platform_file* file, uint64_t offset, void* buffer, uint32_t count)
{
    if (!platform_seek(file, offset))
        return 0;
    return platform_read(file, buffer, count);
}

bool platform_write(platform_file* file, const void* buffer, uint32_t count)
{
    const auto* bytes = static_cast<const unsigned char*>(buffer);
    uint32_t done = 0;
    while (done < count) {
        DWORD put = 0;
        if (WriteFile(file->handle, bytes + done, count - done, &put, nullptr) == 0 || put == 0)
            return false;
        done += put;
    }
    return true;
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

bool platform_delete_file(const char* path)
{
    return DeleteFileA(path) != 0;
}

bool platform_make_directory(const char* path)
{
    return CreateDirectoryA(path, nullptr) != 0;
}

bool platform_path_exists(const char* path)
{
    return PathFileExistsA(path) != 0;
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

bool platform_console_write(const void* bytes, size_t count)
{
    // WriteFile passes the bytes as they are: "\n" stays one byte, and a
    // console shows them in its code page.
    HANDLE output = standard_handle(STD_OUTPUT_HANDLE);
    if (output == INVALID_HANDLE_VALUE)
        return false;
    const auto* next = static_cast<const unsigned char*>(bytes);
    while (count != 0) {
        DWORD piece = count > 0x10000 ? 0x10000 : static_cast<DWORD>(count);
        DWORD put = 0;
        if (WriteFile(output, next, piece, &put, nullptr) == 0 || put == 0)
            return false;
        next += put;
        count -= put;
    }
    return true;
}

bool platform_stdout_is_terminal()
{
    HANDLE output = standard_handle(STD_OUTPUT_HANDLE);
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

bool platform_name_is_plain_file(const char* name)
{
    const char* component = name;
    for (const char* c = name;; ++c) {
        if (*c == ':')
            return false;
        if (*c != '\0' && !platform_is_separator(*c))
            continue;
        size_t length = static_cast<size_t>(c - component);
        bool dot_component = (length == 1 && component[0] == '.') ||
                             (length == 2 && component[0] == '.' && component[1] == '.');
        if (length != 0 && !dot_component && (c[-1] == '.' || c[-1] == ' '))
            return false;
        if (is_device_name(component, c))
            return false;
        if (*c == '\0')
            return true;
        component = c + 1;
    }
}
