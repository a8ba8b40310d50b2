#pragma once

#include <cstddef>
#include <cstdint>

// Size of the run's one chunk buffer and the most that one read or write of
// copy_chunked moves: a decimal million, not 2^20.
constexpr uint32_t COPY_CHUNK_SIZE = 1000000;

// Every path buffer, terminating NUL included: a path has at most 259 characters.
constexpr size_t PATH_BUFFER_SIZE = 260;

// Exit statuses shared by both tools.
constexpr int EXIT_STATUS_OK = 0;      // no "ERROR: " line was printed
constexpr int EXIT_STATUS_ERROR = 1;   // at least one "ERROR: " line was printed
constexpr int EXIT_STATUS_USAGE = 2;   // the usage text was printed

// Credit line of both banners.
#define TOOLS_CREDIT_LINE "Free tools for the game's archives and music, for preservers and modders\n"
