#pragma once

#include <cstdint>

namespace kiv {

// The shape and complexity of a signal's samples, stored as int32 properties
// of its row. The names carry a prefix because the namespace also holds the
// built-in type ids.

// DimensionMode: fixed-size or variable-size samples.
enum dimsMode : std::int32_t {
    FIXED_SIZE_DIMS = 0,
    VARIABLE_SIZE_DIMS = 1,
};

// Complexity: real or complex samples.
enum complexity : std::int32_t {
    REAL_SIGNAL = 0,
    COMPLEX_SIGNAL = 1,
};

// ComplexCoordSystem: how complex values are shown.
enum ComplexCoordSystem : std::int32_t {
    COMPLEX_REAL_IMAG = 0,
    COMPLEX_MAG_PHASE = 1,
};

// SampleTimeContinuity: continuous signals interpolate linearly, all others
// hold their value.
enum sampleTimeContinuity : std::int32_t {
    CONTINUOUS_SAMPLE_TIME = 0,
    DISCRETE_SAMPLE_TIME = 1,
};

// What the children of a composite made at creation are.
enum class ContainerType : std::int32_t {
    Matrix = 0,   // channel leaves
    Complex = 1,  // the real part, then the imaginary part
};

// Whether the expansion of collapsed matrices may pass over the thresholds
// that keep large or manually collapsed matrices collapsed. Any other
// non-zero value acts as ForcedSilently.
enum ForceExpansionMode : std::int32_t {
    NotForced = 0,
    ForcedWithWarning = 1,  // and the host is told which matrices that concerned
    ForcedSilently = 2,
};

}  // namespace kiv
