/*
 * Shared setup for the store tests: paths to the test schema, open options and a fixture that
 * opens a repository on a new file for each test. SetUp opens first and then looks up the handles,
 * since they come from the metamodel of the open repository.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <orq/orq.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>

#include "support/RaisedId.hpp"
#include "support/TempDir.hpp"

namespace orqtest {

using kivtest::raisedId;

inline std::string sourceRoot() { return KIV_SOURCE_ROOT; }
inline std::string schemaPath() { return sourceRoot() + "/tests/platform/orq/schema/store_test_schema.xml"; }

inline orq::Repository::OpenOptions options() {
    orq::Repository::OpenOptions o;
    o.installationRoot = sourceRoot();
    // No waiting for a lock: a busy file fails at once, which the locking tests rely on.
    o.busyTimeoutMs = 0;
    return o;
}

// A repository on a fresh file of the test schema, with its handles.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("store.orq");
        repo.open(path, schemaPath(), options());
        kiv = repo.metamodel().findPackage("kiv");
        signal = kiv.findClass("Signal");
        source = kiv.findClass("SignalSource");
        dataSet = kiv.findClass("DataSet");
        chunk = kiv.findClass("Chunk");
        timeChunk = kiv.findClass("TimeChunk");
        dataChunk = kiv.findClass("DataChunk");
    }

    // A missing name records a failure but does not stop the test; the empty handle is still
    // returned.
    orq::PropertyHandle prop(const orq::ClassHandle& c, const std::string& name) {
        auto p = c.findProperty(name);
        EXPECT_FALSE(p.isEmpty()) << name;
        return p;
    }

    orq::ObjectHandle signalWith(int setId, int lineWidth = 1) {
        auto h = repo.createObject(signal);
        h.setPropertyValue(prop(signal, "FK_SetID"), setId);
        h.setPropertyValue(prop(signal, "LineWidth"), lineWidth);
        return h;
    }

    // Declared before repo and so destroyed after it, which ends the repository before the
    // directory holding its file.
    kivtest::TempDir dir;
    std::string path;
    orq::Repository repo;
    orq::PackageHandle kiv;
    orq::ClassHandle signal, source, dataSet, chunk, timeChunk, dataChunk;
};

}  // namespace orqtest
