#include "glob.h"

#include "ascii.h"

#include <cstdint>
#include <cstring>

namespace {

// The byte as compared: A to Z folded to lower case, "\" taken as "/".
uint8_t comparable(char c)
{
    uint8_t byte = static_cast<uint8_t>(c);
    return byte == '\\' ? static_cast<uint8_t>('/') : ascii_lower(byte);
}

// Whether byte c (already comparable) lies in the set that begins after the
// "[" at set; end points at its closing "]". A range is compared in both
// letter cases of c, so that "[A-Z]" takes "q" as "[a-z]" takes "Q".
bool set_holds(const char* set, const char* end, uint8_t c)
{
    bool negated = *set == '!' || *set == '^';
    if (negated)
        ++set;
    uint8_t upper = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
    bool found = false;
    for (const char* p = set; p < end; ++p) {
        if (p[1] == '-' && p + 2 < end) {
            uint8_t low = static_cast<uint8_t>(p[0] == '\\' ? '/' : p[0]);
            uint8_t high = static_cast<uint8_t>(p[2] == '\\' ? '/' : p[2]);
            if ((c >= low && c <= high) || (upper >= low && upper <= high))
                found = true;
            p += 2;
        } else if (comparable(*p) == c) {
            found = true;
        }
    }
    return found != negated;
}

// The closing "]" of the set whose "[" is at open, or nullptr when it has
// none. last_close is the pattern's last "]" (nullptr when it has none): a
// set that would begin its search past it has no end, which is known at
// once. Any other search stops at the set's own end, so that it costs no
// more than the set's length: the work of a match stays within the
// pattern's length times the name's, however many "[" stand without a "]".
const char* set_end(const char* open, const char* last_close)
{
    const char* p = open + 1;
    if (*p == '!' || *p == '^')
        ++p;
    if (*p == ']')
        ++p;
    if (last_close == nullptr || p > last_close)
        return nullptr;
    while (*p != ']')
        ++p;
    return p;
}

// Whether the pattern element at p takes the name byte c; after is set to
// the element that follows it.
bool element_takes(const char* p, char c, const char* last_close, const char*& after)
{
    if (*p == '?') {
        after = p + 1;
        return true;
    }
    if (*p == '[') {
        const char* end = set_end(p, last_close);
        if (end != nullptr) {
            after = end + 1;
            return set_holds(p + 1, end, comparable(c));
        }
    }
    after = p + 1;
    return comparable(*p) == comparable(c);
}

}  // namespace

bool glob_matches(const char* pattern, const char* name)
{
    // Since "*" crosses separators, only the last "*" seen needs to be
    // retried: it takes one more byte of the name each time what follows it
    // fails. The work is at most the pattern's length times the name's.
    const char* last_close = std::strrchr(pattern, ']');
    const char* star = nullptr;
    const char* star_name = nullptr;
    const char* p = pattern;
    const char* n = name;
    while (*n != '\0') {
        const char* after = nullptr;
        if (*p == '*') {
            star = ++p;
            star_name = n;
        } else if (*p != '\0' && element_takes(p, *n, last_close, after)) {
            p = after;
            ++n;
        } else if (star != nullptr) {
            p = star;
            n = ++star_name;
        } else {
            return false;
        }
    }
    while (*p == '*')
        ++p;
    return *p == '\0';
}
