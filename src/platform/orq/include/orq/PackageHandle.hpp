#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <kivexport/Export.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/detail/Records.hpp>

namespace orq {

// One package of the loaded schema. An empty handle finds no class.
class KIV_EXPORT PackageHandle {
public:
    PackageHandle() = default;
    explicit PackageHandle(const detail::PackageRecord* r) : rec_(r) {}

    bool isEmpty() const { return rec_ == nullptr; }
    explicit operator bool() const { return rec_ != nullptr; }

    const std::string& name() const;
    // The class of that name in this package, or an empty handle. A name of
    // the form "pkg.Class" is looked up in package pkg of the same schema.
    ClassHandle findClass(const std::string& name) const;
    // Class names in schema order.
    std::vector<std::string> getClassNames() const;
    std::vector<ClassHandle> classes() const;

    const detail::PackageRecord* record() const { return rec_; }

    bool operator==(const PackageHandle& o) const { return rec_ == o.rec_; }
    bool operator!=(const PackageHandle& o) const { return rec_ != o.rec_; }
    bool operator<(const PackageHandle& o) const { return std::less<const void*>()(rec_, o.rec_); }

private:
    const detail::PackageRecord* rec_ = nullptr;
};

}  // namespace orq

template <>
struct std::hash<orq::PackageHandle> {
    std::size_t operator()(const orq::PackageHandle& h) const noexcept {
        return std::hash<const void*>()(h.record());
    }
};
