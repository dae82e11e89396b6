/*
 * Checks how signals refer to their unit: by a checksum of its text that leads to a unit row
 * shared by equal units. The first test compares the checksum with zlib's over the same bytes. The
 * others follow setUnits and getUnits through the rows, including a checksum with no row behind it
 * and a row lost to a rollback.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/SignalFixture.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

namespace str = kiv::strings;

using SignalUnitsTest = SignalTest;

std::int32_t zlibChecksum(const std::u16string& text) {
    std::vector<unsigned char> bytes;
    for (const char16_t c : text) {
        bytes.push_back(static_cast<unsigned char>(c & 0xFF));
        bytes.push_back(static_cast<unsigned char>(c >> 8));
    }
    // The CRC is unsigned 32-bit but is compared as signed, so values from 2^31 up turn negative:
    // 2912254640 reads as -1382712656.
    return static_cast<std::int32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

TEST(SignalUnitsChecksum, IsTheCrcOfTheUtf16CodeUnitsLowByteFirst) {
    EXPECT_EQ(kiv::Signal::unitsChecksumOf(u""), 0);
    EXPECT_EQ(kiv::Signal::unitsChecksumOf(u"abc"), -1382712656);
    for (const std::u16string text : {u"m", u"km/h", u"\u00b5s", u"\u2126"}) {
        EXPECT_EQ(kiv::Signal::unitsChecksumOf(text), zlibChecksum(text));
    }
}

TEST_F(SignalUnitsTest, SignalsOfOneUnitShareItsRowAndTheEmptyUnitHasNone) {
    SignalPtr a = make();
    SignalPtr b = make();
    SignalPtr none = make();
    a->setUnits(u"m");
    b->setUnits(u"m");
    none->setUnits(u"");
    // Three signals leave one row: a and b share that of u"m", and the empty unit adds none.
    EXPECT_EQ(idsOfClass(str::Unit).size(), 1u);
    EXPECT_EQ(a->getUnits(), u"m");
    EXPECT_EQ(b->getUnits(), u"m");
    EXPECT_EQ(none->getUnits(), u"");
    EXPECT_EQ(none->getUnitsChecksum(), 0);
    EXPECT_EQ(a->getUnitsChecksum(), kiv::Signal::unitsChecksumOf(u"m"));
}

TEST_F(SignalUnitsTest, ChecksumWithoutARowReadsAsNoUnit) {
    SignalPtr s = make();
    // Writes the property directly, past setUnits, so no unit row belongs to the number.
    setInt(*s, str::UnitsChecksum, 12345);
    EXPECT_EQ(s->getUnits(), u"");
}

TEST_F(SignalUnitsTest, RowMadeInARolledBackTransactionIsMadeAgain) {
    SignalPtr s = make();
    EXPECT_EQ(raisedId([&] {
                  inTransaction(repo(), [&] {
                      s->setUnits(u"V");
                      // Raising inside the transaction undoes the row that setUnits has just made.
                      kiv::raiseThroughFailureRoutine(msgid::kvr::InternalError);
                  });
              }),
              "kivstore:kvr:InternalError");
    EXPECT_TRUE(idsOfClass(str::Unit).empty());
    // Fails if setUnits still took the row for existing after the rollback; the checksum would
    // then lead nowhere and getUnits would give an empty text.
    s->setUnits(u"V");
    EXPECT_EQ(s->getUnits(), u"V");
}

}  // namespace
}  // namespace kivtest
