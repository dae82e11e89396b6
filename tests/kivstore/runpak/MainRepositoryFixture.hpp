#pragma once

#include <string>

#include "kivstore/Objects/RunsFixture.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kivtest {

// Runs of the calling thread's main repository, where session loading works.
class MainRepositoryTest : public RunsTest {
protected:
    kiv::ObjectManager& openRepository() override {
        return *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
    }
};

}  // namespace kivtest
