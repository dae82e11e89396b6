#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <hcs/COSInterface.hpp>
#include <hcs/COSInternedBase.hpp>
#include <hcs/COSPackage.hpp>

namespace hcs::detail {

// Every package and class the host knows, by full name. Recursive: a
// package's populate step registers classes and sub-packages while the
// package itself is being added.
struct Registry {
    std::recursive_mutex mutex;
    std::unordered_map<COSInternedBase, std::unique_ptr<COSPackage>> packages;
    std::vector<COSPackage*> topLevel;
    std::unordered_map<COSInternedBase, COSInterfacePtr> classes;

    static Registry& instance();
};

}  // namespace hcs::detail
