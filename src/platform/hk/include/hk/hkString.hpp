#pragma once

#include <cstddef>

// Host-owned memory and 8-bit / UTF-16 text. Everything these functions hand
// out is released with hkFree. The local code page is UTF-8; ill-formed
// input becomes U+FFFD instead of failing.

void* hkMalloc(std::size_t size);
void* hkCalloc(std::size_t count, std::size_t size);  // zero-filled
void hkFree(void* p);                                  // null is allowed

char* hkStrdup(const char* s);         // null gives null
std::size_t hkStrlen(const char* s);   // null gives 0
std::size_t hkStrlen16(const char16_t* s);  // null gives 0

// NUL-terminated results, released with hkFree; null input gives null.
char16_t* hkLocalToUtf16(const char* s);
char16_t* hkLocalToUtf16(const char* s, std::size_t count);
char* hkUtf16ToLocal(const char16_t* s);
char* hkUtf16ToLocal(const char16_t* s, std::size_t count);
