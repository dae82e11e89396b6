#pragma once

#include <cstdint>
#include <memory>

#include <kivexport/Export.hpp>

namespace kiv {

class ObjectManager;
class ObjectRef;

// Base of every domain object that stands for one repository object. Owns the
// object's handle; destroying the domain object never touches the stored one.
class KIV_EXPORT ORM {
public:
    // No manager, no handle.
    ORM();
    // Takes the handle and its owning manager.
    explicit ORM(std::unique_ptr<ObjectRef> ref);
    virtual ~ORM();
    ORM(const ORM&) = delete;
    ORM& operator=(const ORM&) = delete;

    virtual std::int32_t getCheckSum() const = 0;

    // Deletes the stored object and its object-id directory row; the domain
    // object keeps its handle.
    void remove() const;
    // The owned handle; empty for a default-constructed object.
    ObjectRef* getObjectReference() const;

protected:
    ObjectManager* m_pObjectManager;
    std::unique_ptr<ObjectRef> m_pObject;
};

}  // namespace kiv
