#pragma once

#include <cstdint>
#include <string>

namespace kiv {

class ObjectRef;

// The parameters of one stored fixed-point type, as its definition row
// holds them, with the checksum by which an equal type is found again.
struct FixedPointParams {
    enum Scaling { Unspecified, BinaryPoint, SlopeBias };

    Scaling scaling = Unspecified;
    std::int32_t numericType = 0;
    std::int32_t signedness = 0;
    std::int32_t wordLength = 0;
    std::int32_t fractionLength = 0;       // binary point only
    double slopeAdjustmentFactor = 1.0;    // slope and bias only
    std::int32_t fixedExponent = 0;        // slope and bias only
    double bias = 0.0;                     // slope and bias only

    // CRC-32 over the fields of the scaling, each little-endian, with
    // doubles as IEEE 754 binary64.
    std::int32_t checkSum() const;
    // Writes the fields of the scaling in their stored order.
    void writeTo(ObjectRef& definition) const;
    // Whether the definition row holds exactly these fields.
    bool heldBy(ObjectRef& definition) const;
    static FixedPointParams readFrom(Scaling scaling, ObjectRef& definition);
};

}  // namespace kiv
