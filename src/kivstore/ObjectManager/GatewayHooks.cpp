/*
 * Keeps process-wide lists of callbacks and one serializer factory behind a single mutex.
 * Registration adds to them under the lock; the run functions and makeSerializer copy what they
 * need under the lock and call it after letting go. A hook may therefore register another without
 * deadlock, but one added to the list being run is first called on the next run.
 */
#include "kivstore/ObjectManager/GatewayHooks.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/SessionFileSerializer.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"

namespace kiv {

SessionFileSerializer::~SessionFileSerializer() = default;

namespace {

// The mutex guards all the other members. Hooks are only ever appended, so a registered one stays
// for the life of the process.
struct Hooks {
    std::mutex mutex;
    std::vector<GatewayHooks::ManagerHook> disconnect;
    std::vector<GatewayHooks::ManagerHook> newInstance;
    std::vector<GatewayHooks::InstanceHook> rebuild;
    std::vector<GatewayHooks::InstanceHook> shutDown;
    GatewayHooks::SerializerFactory serializerFactory;
};

// Made by the first registration, whichever unit's load-time object that is,
// and never destroyed: managers disconnect from exit-time destructors too.
Hooks& hooks() {
    static Hooks* h = new Hooks;
    return *h;
}

// The member pointer picks the list, so one body serves all four points.
template <class Hook>
void add(std::vector<Hook> Hooks::*list, Hook hook) {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    (h.*list).push_back(std::move(hook));
}

// The hooks run outside the lock: they take repository locks of their own.
template <class Hook, class... Args>
void run(std::vector<Hook> Hooks::*list, Args&... args) {
    std::vector<Hook> copy;
    {
        Hooks& h = hooks();
        std::lock_guard<std::mutex> lock(h.mutex);
        copy = h.*list;
    }
    // A hook that throws ends the loop, and the hooks after it in the copy are not called.
    for (const Hook& hook : copy) hook(args...);
}

}  // namespace

GatewayHooks::Registration::Registration(const std::function<void()>& registerHooks) { registerHooks(); }

void GatewayHooks::addDisconnectHook(ManagerHook hook) { add(&Hooks::disconnect, std::move(hook)); }
void GatewayHooks::addNewInstanceHook(ManagerHook hook) { add(&Hooks::newInstance, std::move(hook)); }
void GatewayHooks::addRebuildHook(InstanceHook hook) { add(&Hooks::rebuild, std::move(hook)); }
void GatewayHooks::addShutDownHook(InstanceHook hook) { add(&Hooks::shutDown, std::move(hook)); }

GatewayHooks::SerializerFactory GatewayHooks::setSerializerFactory(SerializerFactory factory) {
    Hooks& h = hooks();
    std::lock_guard<std::mutex> lock(h.mutex);
    // After the swap factory holds the previous one, empty on the first call, which the caller can
    // pass back later to restore it.
    std::swap(h.serializerFactory, factory);
    return factory;
}

void GatewayHooks::runDisconnectHooks(ObjectManager& manager) { run(&Hooks::disconnect, manager); }
void GatewayHooks::runNewInstanceHooks(ObjectManager& manager) { run(&Hooks::newInstance, manager); }
void GatewayHooks::runRebuildHooks() { run(&Hooks::rebuild); }
void GatewayHooks::runShutDownHooks() { run(&Hooks::shutDown); }

std::unique_ptr<SessionFileSerializer> GatewayHooks::makeSerializer(ObjectManager& manager) {
    SerializerFactory factory;
    {
        Hooks& h = hooks();
        std::lock_guard<std::mutex> lock(h.mutex);
        factory = h.serializerFactory;
    }
    // Calling an empty std::function would throw std::bad_function_call, so an unset factory gives
    // null here and shares the failure path with a factory that returns null.
    std::unique_ptr<SessionFileSerializer> serializer = factory ? factory(manager) : nullptr;
    if (!serializer) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    return serializer;
}

}  // namespace kiv
