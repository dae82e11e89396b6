#pragma once

#include <kivexport/Export.hpp>
#include <pnfeature/PnSwitch.hpp>

// A feature switch of the simulation product. The two integers are the
// tracking number of the feature and its rollout stage; they are kept for
// listing and do not set the value, which starts at 0 (off).
class KIV_EXPORT PnFeature : public PnSwitch {
public:
    PnFeature(const char* name, const char* description, const char* sourceFile, const char* component,
              int trackingNumber, int stage, Callback callback = nullptr);
    ~PnFeature();

    int trackingNumber() const noexcept { return trackingNumber_; }
    int stage() const noexcept { return stage_; }

    // Ties a reading unit to this library at link time; no effect.
    static void ifLinkerFailsAddtoYourModuleDependencies_pn_feature(const PnFeature* feature);

private:
    int trackingNumber_;
    int stage_;
};
