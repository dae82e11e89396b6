/*
 * Base fixture for the session tests: static helpers make runs and double signals in the main
 * repository and return their ids. A run has to exist before a signal can be put in it, so
 * newDoubleSignal takes the id that newRun gives. The rows outlive the objects that made them, and
 * the helpers keep no state of their own.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "support/RepositoryEnv.hpp"

namespace kivtest {

// The main repository of the process, as session jobs see it from their
// worker thread, with the runs and double signals the session tests save.
class SessionTest : public RepositoryEnv {
protected:
    static kiv::ObjectManager& mainRepository() {
        return *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    }

    static int newRun(kiv::Set::Application application = kiv::Set::kiv) {
        kiv::Set run(mainRepository(), true);
        if (application != kiv::Set::kiv) run.setApplication(application, false);
        return run.getID();
    }

    // A double signal of the run holding n samples 1 ms apart.
    static int newDoubleSignal(int runID, std::uint32_t n, const std::string& className = std::string()) {
        kiv::ObjectManager& repository = mainRepository();
        kiv::Signal signal(repository);
        signal.setName(u"speed");
        signal.setParentSetID(&runID);
        if (!className.empty()) signal.setClassNameProperty(className);
        // Filled in by the call below, and narrowed to 32 bits because findObject looks up ids of
        // that size.
        long typeID = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, repository, typeID);
        const std::unique_ptr<kiv::ObjectRef> type =
            repository.findObject(static_cast<std::int32_t>(typeID), kiv::strings::DataType);
        signal.setDataType(*type);
        // With n at 0 the signal still has its name, run and data type but gets no data.
        if (n > 0) {
            std::vector<double> times(n), values(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                // For n = 3 the times are 0, 0.001 and 0.002 and the values 0, 1 and 2.
                times[i] = i * 0.001;
                values[i] = static_cast<double>(i);
            }
            repository.runSafeTransaction([&] {
                signal.addData(values.data(), times.data(), kiv::Double, nullptr, n, sizeof(double), nullptr, nullptr,
                               nullptr, false);
            });
        }
        return signal.getID();
    }
};

}  // namespace kivtest
