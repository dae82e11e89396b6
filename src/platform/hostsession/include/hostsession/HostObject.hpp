#pragma once

#include <memory>

#include <hcs/COSInterface.hpp>
#include <hostarray/harray.hpp>
#include <kivexport/Export.hpp>

namespace hcs {
class COSClass;
}

namespace hostsession {

// A host object as a script holds it: a 1-by-1 object array. Copies share
// the array; the object goes when the last copy does (its instance data is
// then destroyed by its class).
class KIV_EXPORT HostObject {
public:
    HostObject() = default;
    // Takes ownership of an object array.
    explicit HostObject(harray::array objectArray);

    // The object array, lent.
    hxArray_tag* array() const { return array_.get(); }
    hcs::COSInterfacePtr interface() const;
    hcs::COSClass* getClass() const;
    void* instanceData() const;
    explicit operator bool() const { return static_cast<bool>(array_); }

private:
    std::shared_ptr<hxArray_tag> array_;
};

}  // namespace hostsession
