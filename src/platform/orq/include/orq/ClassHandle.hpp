#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <kivexport/Export.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/detail/Records.hpp>

namespace orq {

class PackageHandle;

// One class of the loaded schema. An empty handle names no class: its lookups
// give empty handles and its name is empty.
class KIV_EXPORT ClassHandle {
public:
    ClassHandle() = default;
    explicit ClassHandle(const detail::ClassRecord* r) : rec_(r) {}

    bool isEmpty() const { return rec_ == nullptr; }
    explicit operator bool() const { return rec_ != nullptr; }

    // The plain class name ("Signal").
    const std::string& name() const;
    // The package name, a dot and the class name ("kiv.Signal").
    std::string qualifiedName() const;
    PackageHandle package() const;

    // The property of that name, or an empty handle.
    PropertyHandle findProperty(const std::string& name) const;
    // All properties in schema order.
    std::vector<PropertyHandle> properties() const;
    std::vector<std::string> getPropertyNames() const;

    const detail::ClassRecord* record() const { return rec_; }

    bool operator==(const ClassHandle& o) const { return rec_ == o.rec_; }
    bool operator!=(const ClassHandle& o) const { return rec_ != o.rec_; }
    bool operator<(const ClassHandle& o) const { return std::less<const void*>()(rec_, o.rec_); }

private:
    const detail::ClassRecord* rec_ = nullptr;
};

}  // namespace orq

template <>
struct std::hash<orq::ClassHandle> {
    std::size_t operator()(const orq::ClassHandle& h) const noexcept {
        return std::hash<const void*>()(h.record());
    }
};
