#pragma once

#include <string>
#include <vector>

#include <kivexport/Export.hpp>
#include <orq/PackageHandle.hpp>
#include <orq/detail/Records.hpp>

namespace orq {

// The schema a repository was opened with: its packages, with those of the
// files it includes.
class KIV_EXPORT SchemaHandle {
public:
    SchemaHandle() = default;
    explicit SchemaHandle(const detail::SchemaRecord* r) : rec_(r) {}

    bool isEmpty() const { return rec_ == nullptr; }
    explicit operator bool() const { return rec_ != nullptr; }

    // The package of that name, or an empty handle. The empty name gives the
    // first package of the schema file itself (not of an included one).
    PackageHandle findPackage(const std::string& name) const;
    // The "metamodelVersion" text of the schema file.
    const std::string& version() const;
    std::vector<std::string> getPackageNames() const;
    // A class by qualified name ("pkg.Class"); empty when unknown.
    ClassHandle findClass(const std::string& qualifiedName) const;

    const detail::SchemaRecord* record() const { return rec_; }

    bool operator==(const SchemaHandle& o) const { return rec_ == o.rec_; }
    bool operator!=(const SchemaHandle& o) const { return rec_ != o.rec_; }

private:
    const detail::SchemaRecord* rec_ = nullptr;
};

}  // namespace orq
