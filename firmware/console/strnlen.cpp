#include "console.h"

FW_BEGIN

// Looks at no character past s[max - 1]: s need not be terminated within max characters.
size_t strnlen(const char *s, size_t max) {
    size_t n = 0;
    while (n < max && s[n] != '\0')
        ++n;
    return n;
}

FW_END
