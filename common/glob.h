// Shell-style patterns for stored entry names: "*" matches any run of
// bytes, separators included; "?" matches one byte; "[...]" matches one
// byte of a set ("[abc]", ranges "[a-z]", "[!...]" or "[^...]" for the
// bytes outside it; a "]" right after the opening "[" or "[!" belongs to
// the set). A "[" without its closing "]" is a plain byte. Every other
// byte matches itself, with the 26 ASCII letters in either case, since the
// names come from a platform whose file names ignore case, and with "/" and
// "\" matching each other, since archives use either as a separator. There
// is no escape character: "\" is a separator, and "[*]" matches a "*".
#pragma once

// True when the whole of name matches the whole of pattern.
bool glob_matches(const char* pattern, const char* name);
