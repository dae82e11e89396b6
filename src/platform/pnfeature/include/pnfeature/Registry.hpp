#pragma once

#include <string>
#include <vector>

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

bool isRegistered(const std::string& name);
// Raises std::out_of_range when no switch of that name exists.
int getValue(const std::string& name);
void setValue(const std::string& name, int value);
// Every switch back to the value it was registered with.
void resetAll();
std::vector<SwitchInfo> list();  // ordered by name

// Sets a switch for one scope and restores its previous value at the end.
class ScopedValue {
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
