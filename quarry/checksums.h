// The SHA-256 manifest of an archive (--sha256): one line per entry that
// extraction writes, the digest of the bytes it writes and the path it
// writes them at, as the line-based checksum tools write and check them.
#pragma once

#include "platform.h"

#include <cstddef>
#include <cstdint>

// The longest manifest line: the escape mark, 64 digits, two spaces, a path
// whose every character is escaped, the line end and the terminator.
constexpr size_t SHA256_LINE_SIZE = 1 + 2 * platform_sha256_size + 2 + 2 * PATH_BUFFER_SIZE + 2;

// The manifest line of a digest and a path, ended by a line end: the digest
// in lowercase hexadecimal, two spaces, the path. A path that holds a
// backslash, a line feed or a carriage return is written with each of them
// escaped ("\\", "\n", "\r") and the line begins with a backslash, which is
// how the checking tools read such names back. With slashes every "\\" is
// written as "/" first: a separator of folders, written as both platforms
// read it.
void sha256_manifest_line(const uint8_t (&digest)[platform_sha256_size], const char* path, bool slashes,
                          char (&line)[SHA256_LINE_SIZE]);

#include "selection.h"
#include "step_result.h"

// Writes the manifest of an archive to standard output: for each entry the
// selection takes and extraction writes whole, the line of the digest of
// the bytes it writes and of its path inside the target directory. Of
// several entries of one name only the one whose file stays there has a
// line. An entry that extraction refuses, or writes not whole, has its
// error lines instead, as extraction gives them, and no line. With
// tree_names (-p) the paths are those of the folder tree that -p makes.
step_result write_sha256_manifest(const char* archive_path, entry_selection& selection, bool tree_names);
