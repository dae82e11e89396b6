#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Repository.hpp>
#include <string>
#include <utility>
#include <vector>

namespace kivfuzz {

// Per class: the number of objects and the sum of their ids. Call inside a
// read of the repository.
using ClassCounts = std::map<std::string, std::pair<std::size_t, std::int64_t>>;

inline ClassCounts classCounts(orq::Repository& repository) {
    ClassCounts counts;
    for (const std::string& package : repository.metamodel().getPackageNames()) {
        for (const orq::ClassHandle& cls : repository.metamodel().findPackage(package).classes()) {
            std::vector<orq::ObjectHandle> found;
            repository.findObjects(cls, found);
            std::int64_t ids = 0;
            for (const orq::ObjectHandle& o : found) ids += o.getID();
            counts[package + "." + cls.name()] = {found.size(), ids};
        }
    }
    return counts;
}

}  // namespace kivfuzz
