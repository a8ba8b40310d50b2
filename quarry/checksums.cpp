// The manifest lines of --sha256.
#include "checksums.h"

#include <cstring>

void sha256_manifest_line(const uint8_t (&digest)[platform_sha256_size], const char* path,
                          char (&line)[SHA256_LINE_SIZE])
{
    static const char digits[] = "0123456789abcdef";
    size_t at = 0;
    bool escaped = std::strpbrk(path, "\\\n\r") != nullptr;
    if (escaped)
        line[at++] = '\\';
    for (uint8_t byte : digest) {
        line[at++] = digits[byte >> 4];
        line[at++] = digits[byte & 15];
    }
    line[at++] = ' ';
    line[at++] = ' ';
    for (const char* c = path; *c != '\0' && at + 4 < SHA256_LINE_SIZE; ++c) {
        if (escaped && (*c == '\\' || *c == '\n' || *c == '\r')) {
            line[at++] = '\\';
            line[at++] = *c == '\\' ? '\\' : *c == '\n' ? 'n' : 'r';
        } else {
            line[at++] = *c;
        }
    }
    line[at++] = '\n';
    line[at] = '\0';
}
