// JSON strings of names and text, for the outputs written as JSON: each string is valid JSON,
// whatever bytes it is made from.
#pragma once

#include <cstddef>
#include <string>

namespace chip {

// The case of the hex digits of a \uXXXX escape. JSON takes either; each output keeps the one
// its readers have always been given.
enum class JsonHex { Lower, Upper };

// Appends the n bytes at s as a quoted JSON string: '"' and '\' get a backslash; control
// characters (C0, DEL, C1) and the line and paragraph separators become \uXXXX; each byte that is
// not part of valid UTF-8 becomes \ufffd (U+FFFD); everything else is kept as it is.
void appendJsonString(std::string &out, const char *s, size_t n, JsonHex hex = JsonHex::Lower);
void appendJsonString(std::string &out, const std::string &s, JsonHex hex = JsonHex::Lower);
// The same as a string of its own.
std::string jsonString(const std::string &s, JsonHex hex = JsonHex::Lower);

} // namespace chip
