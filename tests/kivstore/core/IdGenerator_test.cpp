/*
 * Checks ids in three forms: a 16-byte UUID, the 64-bit integer made of its first eight bytes, and
 * the hexadecimal text. Generated ids are checked for their fixed bits and for uniqueness, and
 * conversions by going to text and back. Byte 0 of the UUID is the lowest byte of the integer, so
 * the text of an integer starts with its least significant byte. The calls are static and used
 * from several threads at once, and a failed parse must leave them usable.
 */
#include "kivstore/core/IdGenerator.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/uuid/uuid_io.hpp>

namespace kiv {
namespace {

TEST(IdGenerator, UuidsAreVersion4Rfc4122) {
    for (int i = 0; i < 200; ++i) {
        boost::uuids::uuid u = IdGenerator::generateUUID();
        EXPECT_EQ(u.version(), boost::uuids::uuid::version_random_number_based);
        EXPECT_EQ(u.variant(), boost::uuids::uuid::variant_rfc_4122);
        // Looks at the raw bytes behind the two accessors: the version is the high nibble of byte
        // 6, the variant the top two bits of byte 8.
        EXPECT_EQ(u.data[6] & 0xF0, 0x40);
        EXPECT_EQ(u.data[8] & 0xC0, 0x80);
    }
}

TEST(IdGenerator, IntegerIdsCarryTheVersionNibbleInBits52To55) {
    std::set<std::int64_t> seen;
    for (int i = 0; i < 1000; ++i) {
        auto id = static_cast<std::uint64_t>(IdGenerator::generateIntegerUUID());
        // Byte 6 fills bits 48 to 55 of the integer, so its high nibble, the version, starts at
        // bit 6 * 8 + 4 = 52.
        EXPECT_EQ((id >> 52) & 0xF, 0x4u);
        seen.insert(static_cast<std::int64_t>(id));
    }
    // The version fixes 4 of the 64 bits; with 60 random bits left, a repeat among 1000 ids is not
    // to be expected.
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(IdGenerator, TextFormPutsByteZeroFirst) {
    EXPECT_EQ(IdGenerator::getStringFromUUID(1L), "01000000-0000-0000-0000-000000000000");
    // The lowest byte is 0xef, so bytes 0 to 7 read ef cd ab 89 67 45 23 01. The integer has
    // nothing for bytes 8 to 15, which stay zero.
    EXPECT_EQ(IdGenerator::getStringFromUUID(0x0123456789abcdefL),
              "efcdab89-6745-2301-0000-000000000000");
}

TEST(IdGenerator, TextRoundTripGivesTheIdBack) {
    // Includes both ends of the range and -1, which has its sign bit and all others set, so a lost
    // or wrongly extended sign would show.
    std::vector<long> ids = {0L,
                             1L,
                             -1L,
                             0x0123456789abcdefL,
                             std::numeric_limits<long>::min(),
                             std::numeric_limits<long>::max()};
    for (int i = 0; i < 100; ++i) {
        ids.push_back(static_cast<long>(IdGenerator::generateIntegerUUID()));
    }
    for (long id : ids) {
        EXPECT_EQ(IdGenerator::getUUIdFromString(IdGenerator::getStringFromUUID(id)), id) << id;
    }
}

TEST(IdGenerator, IntegerIdIsTheLowEightBytesOfTheUuid) {
    boost::uuids::uuid u = IdGenerator::generateUUID();
    // The text carries 16 bytes, but the integer keeps bytes 0 to 7, so parsing a full UUID drops
    // its second half.
    std::int64_t id = IdGenerator::getUUIdFromString(boost::uuids::to_string(u));
    auto bits = static_cast<std::uint64_t>(id);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(static_cast<std::uint8_t>(bits >> (8 * i)), u.data[i]) << "byte " << i;
    }
}

TEST(IdGenerator, ParserAcceptsEveryWrittenForm) {
    const std::int64_t expected = IdGenerator::getUUIdFromString("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    const std::vector<std::string> forms = {
        "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
        "0f1e2d3c4b5a69788796a5b4c3d2e1f0",
        "0F1E2D3C4B5A69788796A5B4C3D2E1F0",
        "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}",
        "{0f1e2d3c4b5a69788796a5b4c3d2e1f0}",
        "{0F1e2D3c-4B5a-6978-8796-A5b4C3d2E1f0}",
    };
    for (const auto& text : forms) {
        EXPECT_EQ(IdGenerator::getUUIdFromString(text), expected) << text;
    }
    // Pins the reference value, since the loop would also pass if the forms agreed on a wrong
    // number. Bytes 0f 1e 2d 3c 4b 5a 69 78, read from the last to the first, give this constant.
    EXPECT_EQ(static_cast<std::uint64_t>(expected), 0x78695a4b3c2d1e0fULL);
}

TEST(IdGenerator, ParserRejectsMalformedText) {
    const std::vector<std::string> bad = {
        "",
        "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",    // no closing brace
        "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}",    // closing brace only
        "0f1e2d3c-4b5a69788796-a5b4c3d2e1f0",       // dash after byte 3, none after byte 5
        "0f1e2d3c4b5a-6978-8796-a5b4c3d2e1f0",      // dashes without the first one
        "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f",      // 31 digits
        "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f00",    // 33 digits
        "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 ",    // trailing space
        " 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",    // leading space
        "0g1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",     // not a hex digit
        "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}x",  // text after the brace
    };
    for (const auto& text : bad) {
        try {
            IdGenerator::getUUIdFromString(text);
            // Records the failure without leaving the loop, so the remaining texts are still
            // tried.
            ADD_FAILURE() << "accepted: '" << text << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "invalid uuid string") << text;
        }
    }
}

// A failed parse must release the lock, or every later caller would spin.
TEST(IdGenerator, FailedParseReleasesTheLock) {
    EXPECT_THROW(IdGenerator::getUUIdFromString("nope"), std::runtime_error);
    EXPECT_EQ(IdGenerator::getUUIdFromString(IdGenerator::getStringFromUUID(7L)), 7);
    (void)IdGenerator::generateUUID();
}

TEST(IdGenerator, ConcurrentCallersGetDistinctIds) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    // Sized before the threads start; each thread then appends to its own element, so no lock is
    // needed.
    std::vector<std::vector<std::int64_t>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&results, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::int64_t id = IdGenerator::generateIntegerUUID();
                results[t].push_back(id);
                // Mixes text conversion and parsing with generation, so that the different calls
                // compete across the threads.
                EXPECT_EQ(IdGenerator::getUUIdFromString(IdGenerator::getStringFromUUID(id)), id);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    std::set<std::int64_t> all;
    for (const auto& r : results) {
        all.insert(r.begin(), r.end());
    }
    // An id given to two threads would be merged in the set, leaving fewer than 8 * 2000 = 16000.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace kiv
