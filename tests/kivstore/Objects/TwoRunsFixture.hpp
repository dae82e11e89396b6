#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
#include <string>

#include "kivstore/ObjectManager/ObjectApiFixture.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kivtest {

// Two runs a and b of the calling thread's main repository, where alignment
// between runs reads its identity maps.
class TwoRunsTest : public ObjectApiTest {
public:
    using SignalPtr = boost::shared_ptr<kiv::Signal>;
    using RunPtr = std::unique_ptr<kiv::Set>;

    void SetUp() override {
        ObjectApiTest::SetUp();
        manager_ = kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
        a = std::make_unique<kiv::Set>(repo(), false);
        b = std::make_unique<kiv::Set>(repo(), false);
    }

    kiv::ObjectManager& repo() { return *manager_; }

    // A new signal of the run, below parent when one is given.
    SignalPtr in(const RunPtr& run, const SignalPtr& parent = SignalPtr()) {
        SignalPtr s(new kiv::Signal(repo()));
        if (parent) s->setParent(parent);
        s->getImplObjectRef()->setPropertyInt32(kiv::strings::FK_SetID, run->getID());
        return s;
    }

    RunPtr a, b;

private:
    kiv::ObjectManager* manager_ = nullptr;
};

}  // namespace kivtest
