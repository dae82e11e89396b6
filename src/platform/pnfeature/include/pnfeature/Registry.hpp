#pragma once

#include <string>
#include <vector>

#include <kivexport/Export.hpp>

// Setting and listing switches by name, for the host and for tests.
// Every switch object of a name takes the value; the registry is
// thread-safe and may be used during static initialisation.
namespace pnfeature {

struct SwitchInfo {
    std::string name;
    std::string description;
    std::string sourceFile;
    std::string component;
    bool isTestingHook;
    int value;
};

KIV_EXPORT bool isRegistered(const std::string& name);
// Raises std::out_of_range when no switch of that name exists.
KIV_EXPORT int getValue(const std::string& name);
KIV_EXPORT void setValue(const std::string& name, int value);
// Every switch back to the value it was registered with.
KIV_EXPORT void resetAll();
KIV_EXPORT std::vector<SwitchInfo> list();  // ordered by name

// Sets a switch for one scope and restores its previous value at the end.
class KIV_EXPORT ScopedValue {
public:
    ScopedValue(std::string name, int value);
    ~ScopedValue();
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    std::string name_;
    int previous_;
};

}  // namespace pnfeature
