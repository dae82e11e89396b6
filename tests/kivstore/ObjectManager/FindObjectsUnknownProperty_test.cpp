/*
 * Checks that findObjects refuses a property the class does not have, wherever the name is given.
 * A table supplies it in a condition, in an object condition and as the sort property, and one
 * loop runs the cases against a single manager. Each run must raise the same error id, with the
 * missing name as the sole argument.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ObjectApiFixture.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "support/RaisedId.hpp"

namespace {

using kiv::FindConstraint;
using kiv::ObjectConstraint;
using kiv::ObjectRef;
namespace names = kiv::strings;

using FindObjectsUnknownProperty = kivtest::ObjectApiTest;

TEST_F(FindObjectsUnknownProperty, NamingAPropertyTheClassLacksRaisesInvalidProperty) {
    kiv::ObjectManager& m = open();
    std::unique_ptr<ObjectRef> metric;
    // Created ahead of the table because the object condition case keeps its raw pointer; declared
    // first, metric also outlives the table that points to it.
    inTransaction(m, [&] { metric = m.createObject(names::SignalMetric, true); });
    const std::int32_t zero = 0;

    struct Case {
        const char* what;
        std::vector<FindConstraint> conditions;
        std::vector<ObjectConstraint> objectConditions;
        std::string sortProperty;
    };
    const std::vector<Case> cases = {
        {"condition", {FindConstraint("NoSuchProperty", orq::ConstValue(zero), orq::MatchEqual)}, {}, ""},
        {"condition that compares nothing", {FindConstraint("NoSuchProperty", orq::ConstValue(true), orq::MatchEqual)},
         {}, ""},
        {"object condition", {}, {ObjectConstraint("NoSuchProperty", metric.get())}, ""},
        {"sort property", {}, {}, "NoSuchProperty"},
    };
    for (const Case& c : cases) {
        boost::ptr_vector<ObjectRef> out;
        const kivtest::Raised r = kivtest::raised([&] {
            m.findObjects(names::SignalMetric, c.conditions, out, c.objectConditions, c.sortProperty,
                          orq::Query::Ascending);
        });
        EXPECT_EQ(r.id, "kivstore:kvr:InvalidProperty") << c.what;
        EXPECT_EQ(r.args, std::vector<std::string>{"NoSuchProperty"}) << c.what;
    }
}

}  // namespace
