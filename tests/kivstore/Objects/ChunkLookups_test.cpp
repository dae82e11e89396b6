/*
 * Tests keepObjectRefsNotMatching, which moves handles from one list to the end of another, drops
 * a handle to the same object as the one before it, and leaves the source empty.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "SignalFixture.hpp"
#include "kivstore/Objects/ChunkLookups.hpp"

namespace {

class ChunkLookupsTest : public kivtest::SignalTest {};

TEST_F(ChunkLookupsTest, JoiningListsDropsOnlyAdjacentRepeats) {
    Refs made;
    inTransaction(repo(), [&] {
        for (int i = 0; i < 2; ++i) made.push_back(repo().createObject(kiv::strings::Chunk, false).release());
    });
    const int a = made[0].getObjectID();
    const int b = made[1].getObjectID();
    Refs source;
    // The second a repeats its neighbour and goes; the last one follows b and stays, which gives
    // a, b, a.
    for (const int id : {a, a, b, a}) source.push_back(repo().findObject(id, kiv::strings::Chunk).release());
    Refs destination;
    kiv::keepObjectRefsNotMatching(destination, source);
    EXPECT_EQ(idsOf(destination), (std::vector<int>{a, b, a}));
    EXPECT_TRUE(source.empty());

    // The first handle moved is compared with what the list already ends with.
    source.push_back(repo().findObject(a, kiv::strings::Chunk).release());
    source.push_back(repo().findObject(b, kiv::strings::Chunk).release());
    // The list ends with a, so the incoming a is dropped and only b is added.
    kiv::keepObjectRefsNotMatching(destination, source);
    EXPECT_EQ(idsOf(destination), (std::vector<int>{a, b, a, b}));
}

}  // namespace
