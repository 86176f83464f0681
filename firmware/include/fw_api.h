// Linkage of the firmware's operations.
//
// In the image every operation has C linkage, so that it appears under its own name and the
// assembly start-up can call it. In the host build the same sources live in namespace fw, so
// that printf, snprintf, vsnprintf and strnlen never take the place of the C library's.
#pragma once

#if defined(FW_HOST)
#define FW_BEGIN namespace fw {
#define FW_END }
#else
#define FW_BEGIN extern "C" {
#define FW_END }
#endif
