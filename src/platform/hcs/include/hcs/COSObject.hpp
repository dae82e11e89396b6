#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <hcs/COSInterface.hpp>
#include <kivexport/Export.hpp>

struct hxArray_tag;

namespace hcs {

// One object of a host class: a counted reference to its class, the
// instance data the class description made for it, and properties attached
// to it alone. The instance data is destroyed by the description when the
// object goes (or when it is deleted as a handle).
class KIV_EXPORT COSObject : public COSInterface {
public:
    ~COSObject() override;

    COSClass* getClass() const override;
    void* getInstanceData() const override;
    COSIterator getPropertyIterator() const override;
    bool isDeleted() const override;

    // Attaches a property to this object (taking ownership).
    void addDynamicProperty(COSPropT* property);
    // Attaches a property holding value, a host array of type "any".
    void addDynamicProperty(const std::string& name, hxArray_tag* value);
    // Deletes a handle object now: the instance data is destroyed and the
    // attached properties dropped (which also breaks reference cycles
    // through them). Later calls do nothing.
    void deleteObject();

private:
    friend class COSClass;
    explicit COSObject(COSClass* cls);

    COSInterfacePtr class_;
    void* data_ = nullptr;
    bool deleted_ = false;
    mutable std::mutex mutex_;
    std::vector<COSInterfacePtr> dynamicProps_;
};

}  // namespace hcs
