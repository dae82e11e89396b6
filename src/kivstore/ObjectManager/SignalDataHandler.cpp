/*
 * Writes data chunk rows through one object builder that is set up once and reused for each row.
 * The constructor binds the builder's properties to the addresses of member fields; addDataChunk()
 * fills those fields and then lets the builder create the object from them.
 */
#include "kivstore/ObjectManager/SignalDataHandler.hpp"

#include <orq/ObjectBuilder.hpp>
#include <orq/Repository.hpp>
#include <orq/Value.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

class SignalDataHandler::SignalDataHandlerImpl {
public:
    // The builder keeps addresses of this object's fields, so the object must stay where it is;
    // the owner holds it on the heap.
    explicit SignalDataHandlerImpl(ObjectManager& manager) : m_manager(&manager) {
        orq::ClassHandle cls = manager.findClass(strings::DataChunk);
        m_builder = manager.createObjectConstructor(cls);
        m_builder->setPropertyValueSource(cls.findProperty(strings::Chunk), &m_chunkID);
        m_builder->setPropertyValueSource(cls.findProperty(strings::BlobData), &m_blobData);
        const orq::PropertyHandle dimensions = cls.findProperty(strings::Dimensions);
        // A class without this property is accepted, and its rows are then written without
        // dimensions.
        if (!dimensions.isEmpty()) m_builder->setPropertyValueSource(dimensions, &m_dimensions);
    }

    ObjectManager* m_manager;
    orq::BlobView m_blobData;
    orq::BlobView m_dimensions;
    std::int32_t m_chunkID = 0;
    std::unique_ptr<orq::ObjectBuilder> m_builder;
};

SignalDataHandler::SignalDataHandler(ObjectManager& manager)
    : m_pImpl(std::make_unique<SignalDataHandlerImpl>(manager)) {}

SignalDataHandler::~SignalDataHandler() = default;

void SignalDataHandler::addDataChunk(const orq::ObjectHandle& chunk, std::uint32_t blobSize, const void* blobData,
                                     std::uint32_t dimensionsSize, const void* dimensionsData) {
    // All bound fields must be set before createObject(), or the row would carry values of the
    // previous chunk.
    m_pImpl->m_blobData = orq::BlobView{blobSize, blobData};
    m_pImpl->m_dimensions = orq::BlobView{dimensionsSize, dimensionsData};
    m_pImpl->m_chunkID = chunk.getID();
    m_pImpl->m_builder->createObject();
}

}  // namespace kiv
