#include "windows_name.h"

#include "ascii.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// The digit that ends a COM or LPT device name, length bytes at digit: 0
// to 9, or superscript one, two or three, which Windows counts as digits
// too: the bytes B9, B2 and B3 of the ANSI code page, or their UTF-8 form
// (C2 B9, C2 B2, C2 B3), which a system whose code page is UTF-8 reads.
bool is_port_digit(const char* digit, size_t length)
{
    auto last = static_cast<uint8_t>(digit[length - 1]);
    bool superscript = last == 0xB9 || last == 0xB2 || last == 0xB3;
    if (length == 1)
        return (last >= '0' && last <= '9') || superscript;
    return length == 2 && static_cast<uint8_t>(digit[0]) == 0xC2 && superscript;
}

// Whether the component [start, end) of a name is a device name: CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM0 to COM9 or LPT0 to LPT9 (superscript
// digits included), in any letter case. The device is named by the part
// before the first "." whatever extension follows, and blanks before that
// "." do not count.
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
    return length >= 4 && (std::memcmp(base, "com", 3) == 0 || std::memcmp(base, "lpt", 3) == 0) &&
           is_port_digit(base + 3, length - 3);
}

}  // namespace

bool windows_name_is_plain_file(const char* name)
{
    const char* component = name;
    for (const char* c = name;; ++c) {
        if (*c == ':')
            return false;
        if (*c != '\0' && !is_separator(*c))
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

bool windows_name_is_device(const char* path)
{
    const char* component = path;
    const char* end = path;
    for (; *end != '\0'; ++end) {
        if (is_separator(*end))
            component = end + 1;
    }
    return std::memchr(component, '.', static_cast<size_t>(end - component)) == nullptr &&
           is_device_name(component, end);
}

bool windows_name_has_forbidden_byte(const char* name)
{
    for (const char* c = name; *c != '\0'; ++c) {
        auto byte = static_cast<uint8_t>(*c);
        if (byte < 32 || std::strchr("<>\"|?*", *c) != nullptr)
            return true;
    }
    return false;
}

namespace {

uint8_t windows_name_byte(char c)
{
    const uint8_t folded = ascii_lower(static_cast<uint8_t>(c));
    return folded == '/' ? static_cast<uint8_t>('\\') : folded;
}

}  // namespace

int windows_name_compare(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const uint8_t x = windows_name_byte(*a);
        const uint8_t y = windows_name_byte(*b);
        if (x != y)
            return x < y ? -1 : 1;
        if (x == 0)
            return 0;
    }
}
