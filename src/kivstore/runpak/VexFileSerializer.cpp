#include "kivstore/runpak/VexFileSerializer.hpp"

#include <memory>

#include "kivstore/ObjectManager/GatewayHooks.hpp"
#include "kivstore/core/NotAvailable.hpp"

namespace kiv {

namespace {

const GatewayHooks::Registration kSerializerFactory([] {
    GatewayHooks::setSerializerFactory(
        [](ObjectManager& manager) { return std::make_unique<VexFileSerializer>(&manager); });
});

}  // namespace

VexFileSerializer::VexFileSerializer(ObjectManager* owner) : m_owner(*owner) {}

// The serializer opens no host data file yet, so none can be left open here.
VexFileSerializer::~VexFileSerializer() = default;

void VexFileSerializer::save(const std::u16string&, const std::string&) {
    raiseNotAvailable("kiv::VexFileSerializer::save");
}

void VexFileSerializer::load(const std::u16string&, const std::string&) {
    raiseNotAvailable("kiv::VexFileSerializer::load");
}

}  // namespace kiv
