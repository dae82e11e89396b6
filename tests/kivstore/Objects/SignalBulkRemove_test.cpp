/*
 * Checks the bulk removal that takes out a signal's row and nothing that hangs on it. Inside one
 * transaction the removal is begun, the row is marked and the removal is committed; until the
 * commit the row can still be found. Afterwards the source, the chunk and the chunk's parts must
 * all still exist.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "kivstore/Objects/SampleFixture.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;

class SignalBulkRemove : public SampleTest {
protected:
    // Uses the lookup that reports a missing object through the flag, so absence is an ordinary
    // result here.
    bool exists(int id, const std::string& className) {
        bool found = false;
        repo().findObject(id, className, found);
        return found;
    }
};

TEST_F(SignalBulkRemove, RowOnlyStaysReadableUntilCommitThenGoesAlone) {
    SignalPtr s = make();
    s->createSignalSource();
    const int sourceID = s->getSignalSourceID();
    kiv::ObjectRef* c = doubles(*s, 1, {0, 1});
    SignalPtr other = make();
    // Taken before the removal, so that the row can be looked for by id once it is gone.
    const int id = s->getID();

    inTransaction(repo(), [&] {
        kiv::Signal::beginBulkRemove(repo());
        s->bulkRemoveSignalRowOnly();
        orq::ObjectHandle handle = s->getORQObjectRef();
        EXPECT_TRUE(repo().getIsMarkedForBulkDelete(handle));
        EXPECT_TRUE(exists(id, strings::Signal));
        kiv::Signal::commitBulkRemove(repo());
    });

    EXPECT_FALSE(exists(id, strings::Signal));
    EXPECT_TRUE(exists(other->getID(), strings::Signal));
    EXPECT_TRUE(exists(sourceID, strings::SignalSource));
    EXPECT_TRUE(exists(c->getObjectID(), strings::Chunk));
    EXPECT_EQ(countReferring(strings::TimeChunk, strings::Chunk, *c), 1u);
    EXPECT_EQ(countReferring(strings::DataChunk, strings::Chunk, *c), 1u);
}

}  // namespace
}  // namespace kivtest
