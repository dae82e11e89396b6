#pragma once

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/PackageHandle.hpp>
#include <orq/Repository.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "support/TempDir.hpp"

namespace kivtest {

// Points the system's temporary folder (TMPDIR) at a fresh folder of the
// test, so repository files, the persistent file and the instance's temporary
// folder of the test process land there. Make it before the repository
// instance exists: the instance reads the folder once.
class RepositoryEnv : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_ = std::make_unique<TempDir>();
        ::setenv("TMPDIR", tmp_->path().c_str(), 1);
    }
    void TearDown() override { tmp_.reset(); }

    const std::filesystem::path& tmp() const { return tmp_->path(); }

    // The objects of a class of the manager's main package.
    static std::vector<orq::ObjectHandle> objectsOf(kiv::ObjectManager& manager, const std::string& className,
                                                    const std::string& package = "kiv") {
        std::vector<orq::ObjectHandle> found;
        pndiag::util::diagnostics diagnostics;
        manager.threadSafeEval(
            [&] {
                orq::Repository& repository = *manager.getRepository();
                const orq::ClassHandle cls = repository.metamodel().findPackage(package).findClass(className);
                if (cls) repository.findObjects(cls, found);
            },
            diagnostics);
        kiv::checkTransactionDiagnostics(diagnostics);
        return found;
    }

    static orq::PropertyHandle propertyOf(kiv::ObjectManager& manager, const std::string& className,
                                          const std::string& property) {
        return manager.getRepository()->metamodel().findPackage("kiv").findClass(className).findProperty(property);
    }

private:
    std::unique_ptr<TempDir> tmp_;
};

}  // namespace kivtest
