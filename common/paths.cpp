/*
 * Edits NUL-terminated paths in place and finds where their last component begins. Functions that
 * add text check the whole result, NUL included, against the capacity before copying it. The
 * others ask the platform for separators and the root's length, so that a root is neither cut nor
 * taken for a component; only path_make_last_level touches the file system.
 */
#include "paths.h"

#include "platform.h"

#include <cstring>

bool path_copy(char* buffer, size_t capacity, const char* source)
{
    size_t length = std::strlen(source);
    // Equal does not fit either, as the NUL needs a byte. The capacity must be at least 1, since
    // failure writes one.
    if (length >= capacity) {
        buffer[0] = '\0';
        return false;
    }
    std::memcpy(buffer, source, length + 1);
    return true;
}

bool path_append(char* buffer, size_t capacity, const char* text)
{
    size_t used = std::strlen(buffer);
    size_t length = std::strlen(text);
    if (used + length >= capacity)
        return false;
    std::memcpy(buffer + used, text, length + 1);
    return true;
}

void path_remove_separator(char* path)
{
    size_t length = std::strlen(path);
    if (length == 0 || !platform_is_separator(path[length - 1]))
        return;
    if (length <= platform_root_length(path))
        return;
    path[length - 1] = '\0';
}

bool path_add_separator(char* path, size_t capacity)
{
    size_t length = std::strlen(path);
    if (length > 0 && platform_is_separator(path[length - 1]))
        return true;
    if (length + 1 >= capacity)
        return false;
    path[length] = PLATFORM_SEPARATOR;
    path[length + 1] = '\0';
    return true;
}

void path_remove_extension(char* path)
{
    char* dot = nullptr;
    // A separator drops the "." found so far: "a.b/c" stays whole, while "x.tar.gz" becomes
    // "x.tar".
    for (char* c = path + platform_root_length(path); *c != '\0'; ++c) {
        if (platform_is_separator(*c))
            dot = nullptr;
        else if (*c == '.')
            dot = c;
    }
    if (dot != nullptr)
        *dot = '\0';
}

size_t path_name_start(const char* path)
{
    size_t start = platform_root_length(path);
    for (size_t i = start; path[i] != '\0'; ++i) {
        if (platform_is_separator(path[i]))
            start = i + 1;
    }
    return start;
}

bool path_names_file(const char* path)
{
    const char* last = path + path_name_start(path);
    return last[0] != '\0' && std::strcmp(last, ".") != 0 && std::strcmp(last, "..") != 0;
}

void path_make_last_level(const char* directory)
{
    if (!platform_path_exists(directory))
        platform_make_directory(directory);
}
