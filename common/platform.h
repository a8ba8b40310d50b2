// The platform seam: every file, directory, memory and console service the
// tools use. One implementation file per platform stands behind it
// (platform_posix.cpp, platform_win32.cpp); nothing above it knows which one
// was built.
#pragma once

#include "constants.h"

#include <cstddef>
#include <cstdint>

// An open file. Each platform defines it; callers only pass the pointer on.
struct platform_file;

// Opens an existing regular file for reading only. Fails (nullptr) when the
// path does not exist, is not a regular file, cannot be opened, or names a
// file this run already holds open: open files are held exclusively.
platform_file* platform_open_read(const char* path);

// Why platform_create gave no file.
enum class platform_create_failure {
    none,
    cannot_create,  // missing directory, no access, a directory at the name,
                    // or a file this run holds open
    through_link,   // a directory on the way from `directory` to the name is a
                    // symbolic link or another reparse point
    exists,         // (platform_create_new) something stands at the name
};

// Creates the file `name`, a relative name that may lead through
// subdirectories, in `directory` ("" for the current directory, else a path
// that ends in a separator). `directory` itself may be or pass through a
// link: it is the caller's, looked up by its path once for the run, and
// every later file in it is reached from what that look found. Below it
// nothing is followed: a subdirectory on the way that is a link fails with
// through_link.
//
// The file is new. It is written under a temporary name beside the name
// and takes the name when it is closed, so that a file, a symbolic link or
// a hard link standing there is replaced as a name and whatever it led to
// keeps every byte, and a run that stops halfway leaves the old file. A
// file written at_once (by a single write) is created at the name directly
// and exclusively where nothing stands there. A device or FIFO at the name
// (not through a link) holds no bytes and is written as it is, once its
// open shows the very file that was looked at. The directory the file was
// created in may be kept open for the next create in the same place.
//
// Until it is closed or abandoned, the file is removed again when SIGINT,
// SIGTERM or SIGHUP (Ctrl-C, Ctrl-Break) stops the run.
//
// Fails (nullptr, cannot_create) before anything is touched when the name
// leads to a file this run holds open under any path, standard output
// included.
platform_file* platform_create(const char* directory, const char* name, platform_create_failure& failure,
                               bool at_once = false);

// Makes every folder that the directory part of `name` needs in
// `directory` (as platform_create takes them), one level at a time: each
// folder is made in the one above it where nothing stands at its name, and
// entered from that one, never by a path again and never through a link.
// True when every folder on the way stands; the way is kept, so that the
// next create there walks no further. False, with failure set and the
// reason (platform_last_failure), when a link stands at a folder's name
// (through_link), a file does (cannot_create, not_a_folder naming it), or
// a folder cannot be made (cannot_create). Folders made before a failure
// stay.
bool platform_make_folders(const char* directory, const char* name, platform_create_failure& failure);

// As platform_create, but only where nothing stands at the name, a link to
// nothing included: otherwise nullptr with exists, and the name is left as
// it is. The file is written under a temporary name and takes the name when
// it is closed only if it is still free then.
platform_file* platform_create_new(const char* directory, const char* name, platform_create_failure& failure);

// Closes the file; a created file takes its name now. False when it could
// not: its bytes are removed and the old name stays as it was; name_taken,
// when given, is then set for a file of platform_create_new whose name
// something else took in the meantime.
bool platform_close(platform_file* file, bool* name_taken = nullptr);

// Lets go of the directories that creates hold from one to the next (the
// target looked up once, the directory of the last create), so that the
// next create looks its directory up afresh. A tool's run holds them to its
// end; a process that makes several runs, as a fuzz target does, calls this
// between them, since a directory removed and made again at the same path
// is another directory.
void platform_release_directories();

// Closes a file that is not whole: a created one is removed again, through
// the directory it was created in, and never takes its name; what stood at
// the name keeps every byte. Any other file is closed as it is.
void platform_abandon(platform_file* file);

// Sets identity to that of the file at path (platform_file_identity,
// below), its last component not followed when it is a link; false when
// nothing stands there.
struct platform_file_identity;
bool platform_identify_path(const char* path, platform_file_identity& identity);

// Whether the platform takes two paths for one name as strings: byte for
// byte on POSIX; on Windows with ASCII letter case aside and "\" and "/"
// alike.
bool platform_same_name(const char* a, const char* b);

// Reads up to count of the first bytes of an existing regular file that this
// run does not hold open, and returns how many it read (0 when it could not
// be opened). The file is closed again at once and counts as no input of the
// run.
uint32_t platform_read_head(const char* path, void* buffer, uint32_t count);

// Absolute positioning with the full unsigned 32-bit range of the formats
// and beyond: offsets from 2^31 on are reached.
bool platform_seek(platform_file* file, uint64_t offset);
uint64_t platform_position(platform_file* file);
uint64_t platform_size(platform_file* file);

// Reads up to count bytes at the current position and returns how many were
// read; fewer than count means the file ended or a read failed
// (platform_read_failed tells which).
uint32_t platform_read(platform_file* file, void* buffer, uint32_t count);

// Reads up to count bytes from the absolute offset, like a platform_seek
// followed by platform_read, in one call where the platform allows. The
// file's position afterwards is not defined: a caller that goes on reading
// positions it first.
uint32_t platform_read_at(platform_file* file, uint64_t offset, void* buffer, uint32_t count);

// Whether the last platform_read or platform_read_at of the file stopped
// at a failure of the read (a device error, a lock) rather than at the
// file's end: a short count alone does not tell them apart, nor a count of
// 0 from an empty file.
bool platform_read_failed(platform_file* file);

// Writes all count bytes at the current position; false when any failed.
bool platform_write(platform_file* file, const void* buffer, uint32_t count);

bool platform_delete_file(const char* path);

// Creates one directory; missing parents are not created.
bool platform_make_directory(const char* path);

// True when a file or a directory of that name exists.
bool platform_path_exists(const char* path);

// What stands at a path, a link there followed: nothing, a regular file, a
// directory, or a stream (a device, a FIFO, a socket), which holds no bytes
// of its own.
enum class platform_path_kind { none, regular, directory, stream };
platform_path_kind platform_kind_of_path(const char* path);

// A fresh zero-filled, readable and writable block of at least size bytes
// (size 0 included), or nullptr when none can be obtained.
void* platform_buffer_obtain(size_t size);
void platform_buffer_release(void* block, size_t size);

// Kernel-side copy of up to count bytes from source's position to target's,
// where the platform has one; both positions advance by what was copied. It
// returns the bytes copied, which may be fewer than count (the source ended,
// or the platform stopped), and 0 when the platform has no such copy, when
// its copy would cost more than the caller's at these two positions, or when
// it failed: the caller moves the rest through its own buffer.
uint32_t platform_copy_range(platform_file* source, platform_file* target, uint32_t count);

// Asks the file system to set room aside for count more bytes past the
// file's current end, to be written next: writing into room set aside costs
// less, and cannot run out of space halfway. The file's length and contents
// do not change. False where the platform has no such call or the room could
// not be had; writing goes on as usual either way. Room that has not been
// written by the time the file is closed is given back then.
bool platform_reserve(platform_file* file, uint64_t count);

// Bytes that can still be written to the file system holding the file;
// UINT64_MAX when the platform cannot tell.
uint64_t platform_free_space(platform_file* file);

// A SHA-256 digest being taken, from the system's own cryptography: the
// crypto library on POSIX, the system's hashing service on Windows. The
// format holds no checksums; these digests are what a manifest of an
// archive's entries states, in the form other tools check.
struct platform_sha256;
constexpr size_t platform_sha256_size = 32;

// A new digest, or nullptr when the system cannot give one.
platform_sha256* platform_sha256_begin();
// Adds count bytes to the digest; false when the system failed.
bool platform_sha256_add(platform_sha256* digest, const void* bytes, size_t count);
// Writes the digest of every byte added and lets the state go; false when
// the system failed (the state is let go all the same).
bool platform_sha256_finish(platform_sha256* digest, uint8_t (&out)[platform_sha256_size]);
// Lets a digest go unfinished.
void platform_sha256_abandon(platform_sha256* digest);

// Why a call of the seam failed, in the reasons both platforms tell apart;
// each platform maps its own codes (errno, GetLastError) onto them.
enum class platform_reason {
    none,               // nothing to tell: no call failed, or it failed by a rule of the run's own
    missing_folder,     // a folder on the way does not exist (folder names it)
    not_a_folder,       // a file stands where the way needs a folder (folder names it)
    missing_file,       // nothing stands at the name
    directory_at_name,  // a folder stands where a file is needed
    not_regular,        // a device, FIFO or socket stands where a regular file is needed
    held_by_run,        // the file is one this run already has open
    in_use,             // another program has the file open
    permission_denied,
    read_only,          // the file system or disk takes no writes
    no_space,
    quota_used,
    too_large,          // the file would outgrow what the file system or a limit allows
    name_too_long,
    reader_gone,        // the program reading standard output has ended
    device_error,       // the disk or device reported an error
    output_closed,      // standard output is closed (was so when the run started)
    system,             // another: the system's own text of code tells it
};

struct platform_failure {
    platform_reason reason;
    unsigned long code;              // the system's code (errno, GetLastError); 0 for a rule of the run's own
    char folder[PATH_BUFFER_SIZE];   // missing_folder, not_a_folder: its path, as the failed call was given it
};

// The reason of the last failed call of the seam, taken from errno or
// GetLastError where it failed, before a later call could overwrite them.
// A call that opens, creates, deletes or makes a file or directory sets it
// afresh (none when it succeeds, or fails by a rule of the run's own); a
// read, write or close sets it only when it fails, so that the reason of a
// failed write is still there once its file has been abandoned and the
// source closed. Console writes leave it as it is.
const platform_failure& platform_last_failure();

// The reason of the first failed console write to standard output, kept
// apart from platform_last_failure (console text is written between any
// call and its error line); none while every such write has succeeded.
const platform_failure& platform_console_failure();

// The system's own text of a failure code, as one line with no stop or line
// end at its end, into buffer.
void platform_failure_text(unsigned long code, char* buffer, size_t size);

// Start of every run, before any file is opened (console_init makes these
// three calls).
//
// platform_failures_as_results: a vanished reader of standard output and a
// file size limit make the write in question fail rather than end the run;
// a drive without a medium fails the call rather than ask in a dialog.
void platform_failures_as_results();
// platform_standard_streams_open: standard input, output and error are made
// to be open (on the null device when they were closed), so that no file
// the run opens takes their place and receives console text.
void platform_standard_streams_open();
// platform_note_standard_output: remembers which file standard output is
// redirected to, if any, for platform_create to refuse; where the platform
// asks the system at each create instead, it does nothing.
void platform_note_standard_output();

// Console. Output is taken as plain bytes, with no conversion of line ends.

// The two streams that console text can go to. Standard error takes it
// when standard output carries the data a run writes.
enum class platform_stream { output, error };

// Writes the bytes to the stream as they are; false when they could not all
// be written (closed, full, or a reader that has gone), and from the moment
// platform_open_read has opened the file that the stream is, whatever its
// open mode: console text is never written into an input.
bool platform_console_write(platform_stream stream, const void* bytes, size_t count);

// Whether the stream is a terminal, and the bytes that show the information
// marker (byte 0xFE of the PC code page) on a terminal.
bool platform_is_terminal(platform_stream stream);
const char* platform_terminal_marker();

// A file that takes every write and keeps nothing, for a run that rebuilds
// entries only to check them: no system call is made for its writes.
platform_file* platform_discard();

// Standard output as a file that the run writes its data to, or nullptr
// when it is a file this run holds open (the archive or source read from):
// writing there would overwrite what is being read. platform_close gives
// the record back and leaves standard output itself open.
platform_file* platform_standard_output();

// Standard input as a file that the run reads from, held as an input like
// any file platform_open_read opens (a file created over it, or standard
// output that is it, is refused the same way), or nullptr when it is a file
// this run already holds. platform_close gives the record back and leaves
// standard input itself open. It may be a pipe or a terminal, which cannot
// seek (platform_can_seek).
platform_file* platform_standard_input();

// Whether the file can be positioned: a regular file, not a pipe, a
// terminal or another device.
bool platform_can_seek(platform_file* file);

// Whether a write of data to standard output (platform_standard_output) has
// failed in this run: a reader that has gone, a full device.
bool platform_standard_output_failed();

// The output at a path the user names (quarry's archive, kalimba's target)
// when that path leads, through links too, to a stream: a character or
// block device, a FIFO or a socket (/dev/null, /dev/stdout, /dev/fd/N, a
// named pipe; NUL or CON on Windows). A stream holds no bytes to keep, so
// it is written through as it is, in one pass: never created over, renamed
// over or cut. A FIFO is opened as a shell's redirection opens it, waiting
// for a reader; a socket is connected to. The stream that standard output
// is comes back as standard output itself (platform_standard_output).
//
// is_stream tells whether the path leads to a stream: true with nullptr
// when it could not be opened (no access, a socket that takes no
// connection, a file this run holds open), and nothing was touched; false
// when the path is left to the create of a file, which keeps every rule of
// platform_create.
platform_file* platform_open_stream(const char* path, bool& is_stream);

// Whether the path is a link that leads to the stream standard output is
// (/dev/stdout, /dev/fd/1), which no regular file is: data written there
// goes where console text would, so a run that writes its data there sends
// its console text to standard error, as it does for "-".
bool platform_names_standard_output(const char* path);

// The files that a file operand names, for a tool that takes many. Where
// the shell expands wildcards (POSIX) that is the operand itself, passed on
// unchanged. Where it leaves them to the program (Windows), an operand
// whose last component holds "*" or "?" names the files that match it
// (FindFirstFileA; directories are not taken), each as the operand's
// directory part followed by the file's name, in the order of their names
// with A to Z folded; any other operand names itself. Calls take once for
// each, in that order, and returns how many: 0 when a pattern matched
// nothing, or its names could not be held.
size_t platform_each_file_named(const char* operand, void (*take)(const char* path, void* context), void* context);

// Path conventions of the platform.
extern const char PLATFORM_SEPARATOR;
bool platform_is_separator(char c);
// Length of the root that begins the path: "/" on POSIX; "C:\", "C:",
// "\" or "\\server\share\" on Windows. 0 when the path is relative.
size_t platform_root_length(const char* path);

// Whether a stored entry name, already known to stay inside its directory,
// names an ordinary file here under exactly that name. POSIX takes every such
// name as it is; Windows refuses device names (CON, NUL, COM1, ...), a ":"
// (an alternate data stream) and components that end in "." or " ", which
// it would strip.
bool platform_name_is_plain_file(const char* name);

// Whether a file of that stored name can be created here at all, told by
// its bytes before any file is touched. POSIX takes every byte but NUL
// ("/" separates); Windows refuses the control bytes 1 to 31 and
// < > " | ? *, whose create would fail or, under some file systems, make
// a file that Windows programs cannot open.
bool platform_name_can_be_created(const char* name);

// Directories walked for their files (quarry -c). A walk starts at a
// directory named by a path, which may be or pass through a link: it is
// the caller's. Below it nothing is followed: a subdirectory is opened from
// the directory held above it and never through a link or another reparse
// point, so no file outside the walked tree is reached, even when a link is
// planted at a name during the walk.
struct platform_directory;

// What stands at a name inside a directory, looked at without following a
// link.
enum class platform_entry_kind { regular, directory, link, other };

// Opens the directory at path for walking; nullptr when it is no directory.
platform_directory* platform_open_directory(const char* path);

// Opens the subdirectory `name` of an open directory; nullptr when it is
// no directory, or is a link or reparse point to one.
platform_directory* platform_open_subdirectory(platform_directory* parent, const char* name);

void platform_close_directory(platform_directory* directory);

// Which file an open file is: equal for two opens of one file under any
// names, different for two files.
struct platform_file_identity {
    uint64_t volume;
    uint64_t index;
};
bool platform_identify(platform_file* file, platform_file_identity& identity);

// What shows that a file's bytes changed: its size and the times the file
// system keeps of its last write and of its last change (POSIX's status
// change, which no program can set back; 0 where the platform keeps none).
// Two stamps of one file differ when it was written, cut or grown in
// between, as far as the file system's clock ticks between the two.
struct platform_file_stamp {
    uint64_t size;
    uint64_t written;
    uint64_t changed;
};
bool platform_stamp(platform_file* file, platform_file_stamp& stamp);

// What the walk tells of one name in a directory.
struct platform_directory_entry {
    const char* name;  // good until the next call
    platform_entry_kind kind;
    uint64_t size;                     // of a regular file; else 0
    platform_file_identity identity;   // where identity_known
    bool identity_known;               // POSIX tells it from the walk, Windows only from an open
};

// The next name in the directory ("." and ".." left out), in the order the
// file system gives; false after the last.
bool platform_next_entry(platform_directory* directory, platform_directory_entry& entry);

// The identity of what stands at `name` in the directory, looked at without
// following a link and without opening it for reading; false when it cannot
// be had (nothing there, or on Windows a file that another opener holds
// exclusively).
bool platform_identify_in(platform_directory* directory, const char* name, platform_file_identity& identity);

// Opens the regular file `name` of an open directory for reading, held
// exclusively as platform_open_read holds it; nullptr when it is a link,
// no regular file, or a file this run holds open.
platform_file* platform_open_read_in(platform_directory* directory, const char* name);

// Opens for reading the regular file that a relative name leads to from
// the directory, through its subdirectories (split where a created file's
// name is split: "/", and "\" too on Windows), none of them and not the
// file itself followed when it is a link. nullptr when there is none.
platform_file* platform_open_read_below(platform_directory* directory, const char* name);

// Creates a file that takes its name only whole: it is written under a
// temporary name beside `name` (in `directory`, as platform_create takes
// them) and takes the name, replacing what stands there, only when it is
// closed with platform_close. platform_abandon closes it and removes it
// instead, leaving the name as it was.
platform_file* platform_create_whole(const char* directory, const char* name, platform_create_failure& failure);

// A stop for the tests of the built tools, which act on a run's files or
// signal it at a point of the run's own rather than race it. When the
// environment variable QK_STOP_AT holds `stage`, the process stops itself
// (SIGSTOP, as Ctrl-Z stops a job) the first time the run reaches that
// stage, and goes on where it stood when it is continued (SIGCONT, as `fg`
// continues it). Unset, or holding another stage, it does nothing. Windows
// has no such stop and does nothing. The stages are named in
// docs/building.md.
void platform_stop_at(const char* stage);
