/*
 * Sets up a client repository and a worker's repository side by side, so that tests can write
 * runs, signals and samples into one and have them streamed or copied into the other. SetUp opens
 * both, and the helpers and tests share the two managers. A test builds a run with workerRun, adds
 * signals with signalIn, fills them with writeChunk and reads results back through runOf and
 * signalsOf.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>
#include <intl/convert.hpp>

#include "kivstore/ObjectManager/ObjectApiFixture.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/storage/ChunkObjects.hpp"

namespace kivtest {

// A client repository (instance 4242) and a worker's repository in a
// database file of its own under another instance id, with the runs and
// signals of samples a worker writes.
class WorkerTest : public ObjectApiTest {
protected:
    using SignalPtr = boost::shared_ptr<kiv::Signal>;
    using Refs = boost::ptr_vector<kiv::ObjectRef>;

    static constexpr std::int64_t kWorkerInstance = 9001;

    void SetUp() override {
        ObjectApiTest::SetUp();
        client_ = &open("client.orq");
        // File and instance id are set before initializeObjectManager, so the repository starts
        // with both in place. The id differs from the client's, which lets a copied run name the
        // worker it came from.
        worker_ = std::make_unique<kiv::ObjectManager>();
        worker_->setCustomRepositoryLocation(workerPath(), false);
        worker_->setInstanceID(kWorkerInstance);
        worker_->initializeObjectManager(std::string(), std::string());
    }

    void TearDown() override {
        // Left to the destructor, the worker's manager would outlive the base TearDown, since
        // gtest destroys the fixture only after TearDown has returned.
        worker_.reset();
        ObjectApiTest::TearDown();
    }

    kiv::ObjectManager& client() { return *client_; }
    kiv::ObjectManager& worker() { return *worker_; }
    std::u16string workerPath() const { return intl::to_ustring((tmp() / "worker.orq").string()); }

    std::unique_ptr<kiv::Set> workerRun(kiv::Set::Application application = kiv::Set::kiv) {
        auto run = std::make_unique<kiv::Set>(worker(), true);
        run->setApplication(application, false);
        return run;
    }

    // A signal of doubles in the run, at the top or below parent.
    SignalPtr signalIn(kiv::ObjectManager& manager, kiv::Set& run, const SignalPtr& parent = SignalPtr()) {
        SignalPtr s(new kiv::Signal(manager));
        long typeID = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, manager, typeID);
        s->setDataType(*manager.findObject(static_cast<std::int32_t>(typeID), kiv::strings::DataType));
        const int runID = run.getID();
        s->setParentSetID(&runID);
        if (parent) s->setParent(parent);
        return s;
    }

    // One chunk of the values at the times.
    static void writeChunk(kiv::ObjectManager& manager, kiv::Signal& s, std::int32_t chunkNum,
                           const std::vector<double>& times, const std::vector<double>& values) {
        // times must not be empty, because front and back are read unchecked, and should ascend,
        // since they become the chunk's range. Times {0, 1} with values {5, 6} give 2 points, the
        // range 0 to 1 and 16 value bytes. The input only borrows both vectors.
        kiv::ChunkObjectsInput in;
        in.chunkNum = chunkNum;
        in.numPoints = static_cast<std::uint32_t>(times.size());
        in.startTime = times.front();
        in.endTime = times.back();
        in.times = times.data();
        in.values = values.data();
        in.valueBytes = static_cast<std::uint32_t>(values.size() * sizeof(double));
        inTransaction(manager, [&] { kiv::createChunkObjects(manager, *s.getImplObjectRef(), in); });
    }

    // The runs of a repository, ascending id.
    static std::vector<int> runIDs(kiv::ObjectManager& manager) {
        Refs found;
        manager.findObjects(kiv::strings::DataSet, {}, found);
        std::vector<int> ids;
        for (kiv::ObjectRef& r : found) ids.push_back(r.getObjectID());
        return ids;
    }

    static std::vector<SignalPtr> signalsOf(kiv::Set& run, kiv::Set::SignalQueryType type) {
        std::vector<SignalPtr> out;
        run.getAllSignals(type, out);
        return out;
    }

    static boost::shared_ptr<kiv::Set> runOf(kiv::ObjectManager& manager, int id) {
        boost::shared_ptr<kiv::Set> found;
        // ASSERT_TRUE needs a void function, so a failed lookup is reported here with its id and
        // the function still returns.
        EXPECT_TRUE(kiv::Set::lookupSet(id, found, manager)) << id;
        return found;
    }

    static std::int32_t workerSignalIDOf(kiv::Signal& s) {
        return s.getImplObjectRef()->getPropertyInt32(kiv::strings::WorkerSignalID);
    }

private:
    kiv::ObjectManager* client_ = nullptr;
    std::unique_ptr<kiv::ObjectManager> worker_;
};

}  // namespace kivtest
