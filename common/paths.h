// Path helpers over fixed PATH_BUFFER_SIZE buffers. Separators and roots are
// the platform's own (platform.h).
#pragma once

#include <cstddef>

// Copies source into a buffer of the given capacity; false, with the buffer
// left empty, when source and its NUL do not fit.
bool path_copy(char* buffer, size_t capacity, const char* source);

// Appends text; false, with the buffer unchanged, when the result would not fit.
bool path_append(char* buffer, size_t capacity, const char* text);

// Removes one trailing separator, unless the path is a root, which keeps it.
void path_remove_separator(char* path);

// Appends one separator unless the path already ends in one; false, with the
// path unchanged, when there is no room for it.
bool path_add_separator(char* path, size_t capacity);

// Cuts the path at the "." that begins the extension of its last component
// (the last "." in that component); a path whose last component has no "."
// stays as it is, so a "." in a directory name is never taken.
void path_remove_extension(char* path);

// Where the last component of the path begins: just past its last separator
// or its root, 0 when it has neither.
size_t path_name_start(const char* path);

// Whether the path's last component can name a file: not empty (a path
// that ends in a separator, or none at all) and neither "." nor "..", which
// name directories. Told by the name alone, before any file is touched.
bool path_names_file(const char* path);

// Creates the directory when nothing of that name exists; only its last
// level is made, so a missing parent leaves it missing, and each file that
// was to go there fails on its own later. A target directory of either tool.
void path_make_last_level(const char* directory);
