#pragma once

// Marks the classes and functions libkivstore offers its callers. The library
// is built with hidden visibility, so everything else stays inside it. On a
// class it exports the members, the vtable and the type information, which
// a caller's catch by type and dynamic_cast rely on.
#if defined(__GNUC__) || defined(__clang__)
#define KIV_EXPORT __attribute__((visibility("default")))
#else
#define KIV_EXPORT
#endif
