#include <gtest/gtest.h>

#include <boost/shared_ptr.hpp>
#include <cstdint>
#include <hostarray/harray.hpp>
#include <hostfn/RecordingInterpreter.hpp>
#include <string>
#include <vector>

#include "kivstore/ObjectManager/CustomStorageMgr.hpp"
#include "kivstore/Objects/RunsFixture.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kivtest {
namespace {

using kiv::Set;

// Runs of the calling thread's main repository, the one the watch works on.
class RunsOnLowSpace : public RunsTest {
protected:
    kiv::ObjectManager& openRepository() override {
        return *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    }

    bool exists(int runID) {
        boost::shared_ptr<Set> found;
        return Set::lookupSet(runID, found, repo()) && found;
    }
};

// The watch deletes every visible run but the newest, each moved out of
// the tool's applications first: the host hears of none of them one by
// one, only of the list.
TEST_F(RunsOnLowSpace, OldRunsGoQuietlyAndTheNewestStays) {
    hostfn::RecordingInterpreter host;
    for (const char* name :
         {"Pelorin.kiv.onRunsAutoDeleted", "Pelorin.kiv.handleRunAppMoved", "Pelorin.kiv.onPreSignalRunDelete"})
        host.returnsNothing(name);
    const auto instance = static_cast<std::int64_t>(kiv::KIVInstance::getInstance()->getInstanceID());
    const int first = addRunRow(instance, Set::kiv, 0);
    const int second = addRunRow(instance, Set::kiv, 1);
    const int newest = addRunRow(instance, Set::kiv, 2);
    kiv::CustomnStorageMgr storage;
    // Every database file is at a maximum of one byte.
    storage.setMaxORQSizeGB(1.0 / 1073741824.0);

    storage.checkDiskSpace(false);
    EXPECT_FALSE(exists(first));
    EXPECT_FALSE(exists(second));
    EXPECT_TRUE(exists(newest));
    EXPECT_EQ(host.callCount("Pelorin.kiv.handleRunAppMoved"), 0u);
    EXPECT_EQ(host.callCount("Pelorin.kiv.onPreSignalRunDelete"), 0u);
    const auto notices = host.callsTo("Pelorin.kiv.onRunsAutoDeleted");
    ASSERT_EQ(notices.size(), 1u);
    const auto* ids = static_cast<const std::int32_t*>(hxGetData(notices.front().arg(0)));
    EXPECT_EQ(std::vector<std::int32_t>(ids, ids + hxGetNumberOfElements(notices.front().arg(0))),
              (std::vector<std::int32_t>{first, second}));
    EXPECT_TRUE(storage.getIsLowSpace());
}

}  // namespace
}  // namespace kivtest
