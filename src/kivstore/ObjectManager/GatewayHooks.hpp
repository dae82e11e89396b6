#pragma once

#include <functional>
#include <memory>

#include <kivexport/Export.hpp>

namespace kiv {

class ObjectManager;
class SessionFileSerializer;

// The work the run, signal and package folders do when a repository manager
// or the instance reaches a given point. They register it while the library
// loads, so the gateway and the instance name none of their classes. The
// hooks of one point run in no defined order: none may rely on another.
class KIV_EXPORT GatewayHooks {
public:
    using ManagerHook = std::function<void(ObjectManager&)>;
    using InstanceHook = std::function<void()>;
    using SerializerFactory = std::function<std::unique_ptr<SessionFileSerializer>(ObjectManager&)>;

    // Runs its body once, while the library loads, as a namespace-scope object.
    class Registration {
    public:
        explicit Registration(const std::function<void()>& registerHooks);
    };

    // A manager is about to close its connection.
    static void addDisconnectHook(ManagerHook hook);
    // A manager has connected and found no record of this instance yet.
    static void addNewInstanceHook(ManagerHook hook);
    // The instance has moved its managers to another store.
    static void addRebuildHook(InstanceHook hook);
    // The instance is about to delete its stores.
    static void addShutDownHook(InstanceHook hook);
    // Replaces the factory and returns the one it replaces.
    static SerializerFactory setSerializerFactory(SerializerFactory factory);

    static void runDisconnectHooks(ObjectManager& manager);
    static void runNewInstanceHooks(ObjectManager& manager);
    static void runRebuildHooks();
    static void runShutDownHooks();
    // Raises "kivstore:kvr:InternalError" when no factory is registered: a
    // manager without a serializer would lose every save.
    static std::unique_ptr<SessionFileSerializer> makeSerializer(ObjectManager& manager);
};

}  // namespace kiv
