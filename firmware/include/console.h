// Formatted output: printf to the debugger's console through semihosting, snprintf into a
// caller's buffer.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "fw_api.h"

FW_BEGIN

int printf(const char *format, ...);
int vprintf(const char *format, va_list args);
int snprintf(char *buf, size_t size, const char *format, ...);
int vsnprintf(char *buf, size_t size, const char *format, va_list args);
size_t strnlen(const char *s, size_t max);

FW_END
