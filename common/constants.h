#pragma once

#include <cstddef>
#include <cstdint>

// Size of the run's one chunk buffer and the most that one read or write of
// copy_chunked moves: a decimal million, not 2^20.
constexpr uint32_t COPY_CHUNK_SIZE = 1000000;

// The stage of platform_stop_at between two chunks of a file's bytes: the
// first chunk of a copy (or of a file read into an archive) is moved and
// more are to come, so the file being written is neither new nor whole.
constexpr const char STOP_BETWEEN_CHUNKS[] = "chunk";

// Every path buffer, terminating NUL included: a path has at most 259 characters.
constexpr size_t PATH_BUFFER_SIZE = 260;

// Exit statuses shared by both tools.
constexpr int EXIT_STATUS_OK = 0;      // no "ERROR: " line was printed
constexpr int EXIT_STATUS_ERROR = 1;   // at least one "ERROR: " line was printed
constexpr int EXIT_STATUS_USAGE = 2;   // the usage text was printed

// Credit line of both banners.
#define TOOLS_CREDIT_LINE "Free tools for the game's archives and music, for preservers and modders\n"
