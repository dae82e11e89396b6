#pragma once

#include <memory>

namespace kiv {

class ObjectManager;

// Creates signals fast through builders prepared once per repository
// manager; one creator per manager, kept in a process-wide registry.
class SignalCreationUtil {
public:
    class Impl;

    // The creator of the manager, made on first use; valid until the next
    // resetAllCreators.
    static SignalCreationUtil* getCreator(ObjectManager& manager);
    // Drops the creators of every manager (a manager that disconnects calls it).
    static void resetAllCreators();

    SignalCreationUtil();
    ~SignalCreationUtil();
    SignalCreationUtil(const SignalCreationUtil&) = delete;
    SignalCreationUtil& operator=(const SignalCreationUtil&) = delete;

private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace kiv
