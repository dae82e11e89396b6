#pragma once

#include <cstdint>
#include <memory>

#include <kivexport/Export.hpp>
#include <orq/ObjectHandle.hpp>

namespace kiv {

class ObjectManager;

// Writes the DataChunk rows of sample chunks through one prepared builder
// whose properties stay bound to the writer's own fields. Runs inside the
// caller's transaction; one per manager (ObjectManager::getSignalDataHandler).
class KIV_EXPORT SignalDataHandler {
public:
    explicit SignalDataHandler(ObjectManager& manager);
    ~SignalDataHandler();
    SignalDataHandler(const SignalDataHandler&) = delete;
    SignalDataHandler& operator=(const SignalDataHandler&) = delete;

    // One DataChunk of the chunk with these bytes; the buffers need to stay
    // valid for the call only. A dimension count of 0 writes an empty blob.
    void addDataChunk(const orq::ObjectHandle& chunk, std::uint32_t blobSize, const void* blobData,
                      std::uint32_t dimensionsSize, const void* dimensionsData);

    class SignalDataHandlerImpl;

private:
    std::unique_ptr<SignalDataHandlerImpl> m_pImpl;
};

}  // namespace kiv
