#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <kivexport/Export.hpp>

namespace hcs {

class COSInternedBase;

namespace internal {
// The one interned copy of text; equal texts give the same handle. An empty
// or null text interns to the empty handle. Interned texts live for the
// whole process. Thread-safe.
KIV_EXPORT COSInternedBase makeInterned(const char* text);
KIV_EXPORT COSInternedBase makeInterned(std::string_view text);
}  // namespace internal

// A host name held once per process: compared by identity, copied freely.
class COSInternedBase {
public:
    COSInternedBase() = default;

    // The text; null for the empty handle.
    const char* c_str() const { return text_; }
    bool empty() const { return text_ == nullptr; }
    explicit operator bool() const { return text_ != nullptr; }
    // The text as a string ("" for the empty handle).
    std::string str() const { return text_ ? std::string(text_) : std::string(); }

    friend bool operator==(COSInternedBase a, COSInternedBase b) { return a.text_ == b.text_; }
    friend bool operator!=(COSInternedBase a, COSInternedBase b) { return a.text_ != b.text_; }

private:
    friend COSInternedBase internal::makeInterned(std::string_view);
    explicit COSInternedBase(const char* text) : text_(text) {}

    const char* text_ = nullptr;
};

}  // namespace hcs

template <>
struct std::hash<hcs::COSInternedBase> {
    std::size_t operator()(hcs::COSInternedBase n) const noexcept {
        return std::hash<const void*>()(n.c_str());
    }
};
