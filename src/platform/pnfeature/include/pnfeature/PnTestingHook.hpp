#pragma once

#include <kivexport/Export.hpp>
#include <pnfeature/PnSwitch.hpp>

// A testing hook: a switch that tests and the host set to make the library
// take a path it would not take on its own. It starts at the given value.
class KIV_EXPORT PnTestingHook : public PnSwitch {
public:
    PnTestingHook(const char* name, const char* description, const char* sourceFile, const char* component,
                  int initialValue = 0, Callback callback = nullptr);
    ~PnTestingHook();

    // Ties a reading unit to this library at link time; no effect.
    static void ifLinkerFailsAddtoYourModuleDependencies_pn_feature(const PnTestingHook* hook);
};
