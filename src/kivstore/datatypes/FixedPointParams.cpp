/*
 * Turns a set of fixed-point type parameters into a checksum, and writes, reads and compares them
 * through an ObjectRef. The scaling picks which fields take part, so the branches of checkSum,
 * writeTo and readFrom have to stay in step. The scaling itself is neither hashed nor written; the
 * caller hands it to readFrom. heldBy reads the row back and tests field by field, which matters
 * because different parameters can share a 32-bit checksum.
 */
#include "kivstore/datatypes/FixedPointParams.hpp"

#include <cstring>

#include <boost/crc.hpp>

#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

// Shifting instead of copying memory gives the same byte order on any host: 16 in 4 bytes goes in
// as 10 00 00 00 hex. bytes must not exceed 8, the size of b.
void addLittleEndian(boost::crc_32_type& crc, std::uint64_t v, int bytes) {
    unsigned char b[8];
    for (int i = 0; i < bytes; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
    crc.process_bytes(b, static_cast<std::size_t>(bytes));
}

void addInt32(boost::crc_32_type& crc, std::int32_t v) { addLittleEndian(crc, static_cast<std::uint32_t>(v), 4); }

// Seen as bits, 0.0 and -0.0 differ, while a NaN equals another with the same bits.
std::uint64_t bitsOf(double d) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &d, sizeof d);
    return bits;
}

void addDouble(boost::crc_32_type& crc, double d) { addLittleEndian(crc, bitsOf(d), 8); }

}  // namespace

std::int32_t FixedPointParams::checkSum() const {
    boost::crc_32_type crc;
    addInt32(crc, numericType);
    addInt32(crc, signedness);
    addInt32(crc, wordLength);
    if (scaling == BinaryPoint) {
        addInt32(crc, fractionLength);
    } else if (scaling == SlopeBias) {
        addDouble(crc, slopeAdjustmentFactor);
        addInt32(crc, fixedExponent);
        addDouble(crc, bias);
    }
    // A checksum above 0x7FFFFFFF comes out negative.
    return static_cast<std::int32_t>(crc.checksum());
}

void FixedPointParams::writeTo(ObjectRef& definition) const {
    definition.setPropertyInt32(strings::NumericDataType, numericType);
    definition.setPropertyInt32(strings::Signedness, signedness);
    definition.setPropertyInt32(strings::WordLength, wordLength);
    if (scaling == BinaryPoint) {
        definition.setPropertyInt32(strings::FractionLength, fractionLength);
    } else if (scaling == SlopeBias) {
        definition.setPropertyReal64(strings::SlopeAdjustmentFactor, slopeAdjustmentFactor);
        definition.setPropertyInt32(strings::FixedExponent, fixedExponent);
        definition.setPropertyReal64(strings::Bias, bias);
    }
}

FixedPointParams FixedPointParams::readFrom(Scaling scaling, ObjectRef& definition) {
    FixedPointParams p;
    p.scaling = scaling;
    p.numericType = definition.getPropertyInt32(strings::NumericDataType);
    p.signedness = definition.getPropertyInt32(strings::Signedness);
    p.wordLength = definition.getPropertyInt32(strings::WordLength);
    if (scaling == BinaryPoint) {
        p.fractionLength = definition.getPropertyInt32(strings::FractionLength);
    } else if (scaling == SlopeBias) {
        p.slopeAdjustmentFactor = definition.getPropertyReal64(strings::SlopeAdjustmentFactor);
        p.fixedExponent = definition.getPropertyInt32(strings::FixedExponent);
        p.bias = definition.getPropertyReal64(strings::Bias);
    }
    return p;
}

// readFrom leaves fields outside the scaling at their defaults, and they are compared too: a
// BinaryPoint object with bias 1.0 is not held by any row.
bool FixedPointParams::heldBy(ObjectRef& definition) const {
    const FixedPointParams stored = readFrom(scaling, definition);
    // Doubles compare by their bits, as the checksum sees them.
    return stored.numericType == numericType && stored.signedness == signedness &&
           stored.wordLength == wordLength && stored.fractionLength == fractionLength &&
           bitsOf(stored.slopeAdjustmentFactor) == bitsOf(slopeAdjustmentFactor) &&
           stored.fixedExponent == fixedExponent && bitsOf(stored.bias) == bitsOf(bias);
}

}  // namespace kiv
