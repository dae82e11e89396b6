/*
 * Tests the registration points of GatewayHooks: the serializer factory that an ObjectManager
 * needs at construction, and the hooks that receive the manager when it connects as a new instance
 * or disconnects. Registrations outlive a test, so the first test puts back the factory it took
 * out, and the second shares its record with the hooks instead of lending them locals.
 */
#include "kivstore/ObjectManager/GatewayHooks.hpp"

#include <memory>
#include <string>

#include <bedrock/core/except.hpp>
#include <gtest/gtest.h>
#include <intl/convert.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "support/RepositoryEnv.hpp"

namespace {

using kiv::GatewayHooks;
using kiv::ObjectManager;

class GatewayHooksTest : public kivtest::RepositoryEnv {};

TEST_F(GatewayHooksTest, ManagerWithoutASerializerFactoryIsRefused) {
    const GatewayHooks::SerializerFactory registered = GatewayHooks::setSerializerFactory(nullptr);
    ASSERT_TRUE(registered) << "the package folder registers its factory while the library loads";
    try {
        ObjectManager manager;
        FAIL() << "a manager was made without a serializer";
    } catch (const std::exception& e) {
        EXPECT_EQ(bedrock::core::except::get_error_id(e), "kivstore:kvr:InternalError");
    }
    // Must come before the next construction, here and in later tests. The first
    // setSerializerFactory call returned the factory it replaced, which is what makes this
    // possible.
    GatewayHooks::setSerializerFactory(registered);
    ObjectManager manager;
}

TEST_F(GatewayHooksTest, HooksRunForTheManagerThatReachesTheirPoint) {
    // Shared with the hooks: they stay registered until the process ends.
    struct Seen {
        ObjectManager* disconnected = nullptr;
        ObjectManager* newInstance = nullptr;
    };
    auto seen = std::make_shared<Seen>();
    GatewayHooks::addDisconnectHook([seen](ObjectManager& m) { seen->disconnected = &m; });
    GatewayHooks::addNewInstanceHook([seen](ObjectManager& m) { seen->newInstance = &m; });

    auto manager = std::make_unique<ObjectManager>();
    manager->setCustomRepositoryLocation(intl::to_ustring((tmp() / "main.orq").string()), false);
    manager->setInstanceID(77);
    manager->initializeObjectManager(std::string(), std::string());
    EXPECT_EQ(seen->newInstance, manager.get());
    EXPECT_EQ(seen->disconnected, nullptr);

    manager->disconnect();
    EXPECT_EQ(seen->disconnected, manager.get());
}

}  // namespace
