/*
 * Ties a domain object to the repository handle it owns and takes its manager from that handle.
 */
#include "kivstore/ObjectManager/ORM.hpp"

#include <stdexcept>
#include <utility>

#include "kivstore/ObjectManager/ObjectRef.hpp"

namespace kiv {

ORM::ORM() : m_pObjectManager(nullptr) {}

ORM::ORM(std::unique_ptr<ObjectRef> ref) : m_pObjectManager(nullptr), m_pObject(std::move(ref)) {
    if (!m_pObject) throw std::invalid_argument("kiv::ORM needs the handle of its repository object");
    // Reads m_pObject because the move has emptied ref.
    m_pObjectManager = m_pObject->getObjectManager();
}

ORM::~ORM() = default;

void ORM::remove() const {
    // Without a handle this does nothing.
    if (m_pObject) m_pObject->removeObject();
}

ObjectRef* ORM::getObjectReference() const { return m_pObject.get(); }

}  // namespace kiv
