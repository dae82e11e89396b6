/*
 * Allocates and converts host text on top of malloc, so that hkFree can release any result with
 * free.
 */
#include <hk/hkString.hpp>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include <intl/convert.hpp>

// A size of zero still asks for one byte: malloc(0) may return null, which would be taken for
// exhausted memory. Failure throws, so callers need no null check.
void* hkMalloc(std::size_t size) {
    void* p = std::malloc(size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void* hkCalloc(std::size_t count, std::size_t size) {
    void* p = std::calloc(count ? count : 1, size ? size : 1);
    if (!p) throw std::bad_alloc();
    return p;
}

void hkFree(void* p) { std::free(p); }

std::size_t hkStrlen(const char* s) { return s ? std::strlen(s) : 0; }

std::size_t hkStrlen16(const char16_t* s) { return s ? std::char_traits<char16_t>::length(s) : 0; }

char* hkStrdup(const char* s) {
    if (!s) return nullptr;
    std::size_t n = std::strlen(s) + 1;
    auto* out = static_cast<char*>(hkMalloc(n));
    std::memcpy(out, s, n);
    return out;
}

// The count is in bytes, while the result is sized from the converted text: "é" is 2 bytes of
// UTF-8 but one UTF-16 unit, so 4 bytes are allocated with the terminator.
char16_t* hkLocalToUtf16(const char* s, std::size_t count) {
    if (!s) return nullptr;
    std::u16string u = intl::to_ustring(s, count);
    auto* out = static_cast<char16_t*>(hkMalloc((u.size() + 1) * sizeof(char16_t)));
    std::memcpy(out, u.c_str(), (u.size() + 1) * sizeof(char16_t));
    return out;
}

char16_t* hkLocalToUtf16(const char* s) { return s ? hkLocalToUtf16(s, std::strlen(s)) : nullptr; }

char* hkUtf16ToLocal(const char16_t* s, std::size_t count) {
    if (!s) return nullptr;
    std::string t = intl::to_string(s, count);
    auto* out = static_cast<char*>(hkMalloc(t.size() + 1));
    std::memcpy(out, t.c_str(), t.size() + 1);
    return out;
}

char* hkUtf16ToLocal(const char16_t* s) { return s ? hkUtf16ToLocal(s, hkStrlen16(s)) : nullptr; }
