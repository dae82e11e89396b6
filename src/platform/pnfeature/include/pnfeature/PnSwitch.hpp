#pragma once

#include <atomic>
#include <functional>
#include <string>

// Common part of feature switches and testing hooks: a named integer held
// in the process-wide switch registry. The value is read at each use
// without a lock; it changes only through the registry's setters
// (pnfeature::setValue), which then call the switch's callback, if any,
// with the new value.
class PnSwitch {
public:
    using Callback = std::function<void(int)>;

    PnSwitch(const PnSwitch&) = delete;
    PnSwitch& operator=(const PnSwitch&) = delete;

    int value() const noexcept { return value_.load(std::memory_order_relaxed); }
    int getValue() const noexcept { return value(); }
    bool isOn() const noexcept { return value() != 0; }

    const std::string& name() const noexcept { return name_; }
    const std::string& description() const noexcept { return description_; }
    const std::string& sourceFile() const noexcept { return sourceFile_; }
    const std::string& component() const noexcept { return component_; }
    // The value the switch had when registered; pnfeature::resetAll returns to it.
    int initialValue() const noexcept { return initialValue_; }
    bool isTestingHook() const noexcept { return isTestingHook_; }

protected:
    PnSwitch(bool isTestingHook, const char* name, const char* description, const char* sourceFile,
             const char* component, int initialValue, Callback callback);
    ~PnSwitch();

private:
    friend class PnSwitchRegistry;
    void store(int v);

    std::string name_;
    std::string description_;
    std::string sourceFile_;
    std::string component_;
    int initialValue_;
    bool isTestingHook_;
    Callback callback_;
    std::atomic<int> value_;
};
