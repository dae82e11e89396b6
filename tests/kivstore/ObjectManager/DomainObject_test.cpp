/*
 * Checks how a domain object uses the row handle it owns: finding the parent run, removing the
 * stored row, and raising an error when the handle or the run property is missing. The fixture
 * links a signal row to a run row by id and hands the signal's handle to a minimal element. The
 * tests then act through the element and look at the repository or the raised error id.
 */
#include "kivstore/ObjectManager/Element.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "ObjectApiFixture.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace {

using kivtest::raisedId;
using kiv::ObjectManager;
using kiv::ObjectRef;
namespace names = kiv::strings;

// The smallest element: a signal row of a run.
class TestElement : public kiv::Element {
public:
    TestElement() = default;
    explicit TestElement(std::unique_ptr<ObjectRef> ref) : Element(std::move(ref)) {}
    // Fixed values; no test here reads them.
    std::int32_t getCheckSum() const override { return 7; }
    std::string getElementType() const override { return "test"; }
};

class DomainObjectTest : public kivtest::ObjectApiTest {
protected:
    void SetUp() override {
        ObjectApiTest::SetUp();
        m = &open();
        run = m->createObject(names::DataSet, false);
        std::unique_ptr<ObjectRef> signal = m->createObject(names::Signal, false);
        // The link is written while the test still owns the signal handle, since the next step
        // moves it into the element.
        inTransaction(*m, [&] { signal->setPropertyInt32(names::FK_SetID, run->getObjectID()); });
        element = std::make_unique<TestElement>(std::move(signal));
    }

    ObjectManager* m = nullptr;
    std::unique_ptr<ObjectRef> run;
    std::unique_ptr<TestElement> element;
};

TEST_F(DomainObjectTest, ElementFindsItsRunUntilTheRunIsGone) {
    EXPECT_EQ(element->getParentSetID(), run->getObjectID());
    boost::shared_ptr<kiv::Set> parent = element->getParentSet();
    ASSERT_TRUE(parent);
    EXPECT_EQ(parent->getObjectReference()->getObjectID(), run->getObjectID());

    run->removeObject();
    // A run that no longer exists gives an empty pointer, not an error.
    EXPECT_FALSE(element->getParentSet());
}

TEST_F(DomainObjectTest, DefaultConstructedObjectHasNoHandle) {
    TestElement empty;
    EXPECT_EQ(empty.getObjectReference(), nullptr);
    // Nothing to remove, and no run to read.
    empty.remove();
    EXPECT_EQ(raisedId([&] { empty.getParentSetID(); }), "kivstore:kvr:InternalError");
    EXPECT_EQ(raisedId([&] { empty.getParentSet(); }), "kivstore:kvr:InternalError");
}

TEST_F(DomainObjectTest, RemoveDeletesTheStoredObjectAndKeepsTheHandle) {
    ObjectRef* handle = element->getObjectReference();
    // The stored object's handle is copied before the removal, so its existence and id can be
    // checked afterwards.
    const orq::ObjectHandle stored = handle->getObjRef();
    element->remove();
    EXPECT_FALSE(exists(*m, stored));
    // Removing deletes the row but leaves the element's handle in place, and its id stays
    // readable.
    EXPECT_EQ(element->getObjectReference(), handle);
    EXPECT_EQ(handle->getObjectID(), stored.getID());
}

TEST_F(DomainObjectTest, ElementWithoutARunPropertyRaisesInvalidProperty) {
    // A signal metric has a valid handle but no run property, hence a different error id from that
    // of an element without a handle.
    TestElement metric(m->createObject(names::SignalMetric, false));
    EXPECT_EQ(raisedId([&] { metric.getParentSetID(); }), "kivstore:kvr:InvalidProperty");
}

}  // namespace
