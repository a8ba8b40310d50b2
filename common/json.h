// JSON values put to a byte sink, for the tools' one-object-per-line
// output: texts as they stand, numbers, and strings escaped so that a
// reader gets every byte back.
#pragma once

#include "byte_sink.h"

#include <cstddef>
#include <cstdint>

// Puts text as it stands: the punctuation and names of an object.
void json_text(byte_sink& out, const char* text);

void json_number(byte_sink& out, unsigned long long value);

// A JSON string of the bytes of a NUL-terminated name: well-formed UTF-8
// as it is, with '"', '\' and the controls (below 0x20, 0x7F, U+0080 to
// U+009F) escaped; every byte outside a well-formed sequence as \udcXX,
// the low surrogate U+DC00 plus the byte, so that a reader gets the bytes
// back exactly (in Python: .encode("utf-8", "surrogateescape")).
void json_string(byte_sink& out, const char* text);

// A JSON string of count bytes that need not be text (a chunk's tag):
// printable ASCII as it is, '"' and '\' escaped, every other byte as
// \u00XX.
void json_bytes(byte_sink& out, const uint8_t* bytes, size_t count);
