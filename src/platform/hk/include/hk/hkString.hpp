#pragma once

#include <cstddef>

#include <kivexport/Export.hpp>

// Host-owned memory and 8-bit / UTF-16 text. Everything these functions hand
// out is released with hkFree. The local code page is UTF-8; ill-formed
// input becomes U+FFFD instead of failing.

void* hkMalloc(std::size_t size);
KIV_EXPORT void* hkCalloc(std::size_t count, std::size_t size);  // zero-filled
KIV_EXPORT void hkFree(void* p);                                  // null is allowed

KIV_EXPORT char* hkStrdup(const char* s);         // null gives null
KIV_EXPORT std::size_t hkStrlen(const char* s);   // null gives 0
KIV_EXPORT std::size_t hkStrlen16(const char16_t* s);  // null gives 0

// NUL-terminated results, released with hkFree; null input gives null.
KIV_EXPORT char16_t* hkLocalToUtf16(const char* s);
KIV_EXPORT char16_t* hkLocalToUtf16(const char* s, std::size_t count);
KIV_EXPORT char* hkUtf16ToLocal(const char16_t* s);
KIV_EXPORT char* hkUtf16ToLocal(const char16_t* s, std::size_t count);
