#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <kivexport/Export.hpp>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Value.hpp>

#include "kivstore/ObjectManager/FindConstraint.hpp"

namespace kiv {

class ObjectApiState;
class ObjectManager;

// The handle of one stored object: its id, its class and the manager of the
// repository it lives in. It holds no property values: every read and write
// goes to the store through the owning manager.
class KIV_EXPORT ObjectRef {
public:
    ObjectRef(std::int32_t id, orq::ObjectHandle object, orq::ClassHandle cls, const std::string& className,
              ObjectManager& manager);
    ObjectRef(orq::ObjectHandle object, orq::ClassHandle cls, const std::string& className, ObjectManager& manager);
    ~ObjectRef();
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    // Handles are made and dropped in bulk by queries; their blocks are reused.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;

    std::int32_t getObjectID();
    bool isNull() const;
    orq::ObjectHandle getObjRef() const;
    // The handle of another object of the same repository; no query is made.
    orq::ObjectHandle getObjRef(std::int32_t id, const orq::ClassHandle& cls);
    orq::ClassHandle getClassRef();
    // The class name exactly as the creator or finder spelled it.
    std::string getObjectType();
    ObjectManager* getObjectManager();

    std::int32_t getPropertyInt32(const std::string& name);
    std::int64_t getPropertyInt64(const std::string& name);
    double getPropertyReal64(const std::string& name);
    std::uint8_t getPropertyUInt8(const std::string& name);
    std::uint32_t getPropertyUInt32(const std::string& name);
    std::uint64_t getPropertyUInt64(const std::string& name);
    std::string getPropertyStdString(const std::string& name);
    std::u16string getPropertyUString(const std::string& name);
    void getProperty(const std::string& name, orq::Value& value);
    void getProperty(const std::string& name, std::int32_t capacity, void* buffer, std::int32_t& size);
    void getPropertyBlob(const std::string& name, std::vector<char>& out);
    void getPropertyObject(const std::string& name, std::unique_ptr<ObjectRef>& out, const std::string& className);

    void setProperty(const std::string& name, const orq::ConstValue& value);
    void setPropertyInt32(const std::string& name, std::int32_t value);
    void setPropertyInt64(const std::string& name, std::int64_t value);
    void setPropertyReal64(const std::string& name, double value);
    void setPropertyStdString(const std::string& name, const std::string& value);
    void setPropertyUString(const std::string& name, const std::u16string& value);
    void setPropertyConstBlob(const std::string& name, const orq::BlobView& value);
    void setPropertyObject(const std::string& name, ObjectRef& target);

    // A bulk update belongs to this handle instance: open, write and commit
    // through the same object.
    void beginBulkPropertyUpdate();
    void setPropertyWithBulkSupport(const std::string& name, const std::int32_t* value);
    void setPropertyWithBulkSupport(const std::string& name, const std::int64_t* value);
    void setPropertyWithBulkSupport(const std::string& name, const double* value);
    void setPropertyWithBulkSupport(const std::string& name, const std::string* value);
    void setPropertyWithBulkSupport(const std::string& name, const std::u16string* value);
    void setPropertyWithBulkSupport(const std::string& name, const orq::BlobView* value);
    void setPropertyWithBulkSupport(const std::string& name, const orq::ObjectHandle* value);
    void commitBulkPropertyUpdate();

    void addChild(ObjectRef& child);
    void removeChild(ObjectRef& child);
    bool isChild(ObjectRef& other);
    // Appends the children of the class that meet the conditions.
    void getChildren(const std::string& className, const std::vector<FindConstraint>& constraints,
                     boost::ptr_vector<ObjectRef>& out);

    // Deletes the object and its object-id directory row. The handle keeps
    // naming the deleted object.
    void removeObject();

    class ObjectRefImpl;

private:
    friend class ObjectManager;
    friend class ObjectApiState;
    // Set while this handle has an open bulk update, so that destroying the
    // handle drops the update; null otherwise.
    void setBulkUpdateOwner(ObjectApiState* owner);

    std::unique_ptr<ObjectRefImpl> m_pImpl;
};

}  // namespace kiv
