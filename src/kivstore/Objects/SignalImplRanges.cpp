// The time, value and frequency ranges a plot asks of a signal: the
// per-chunk fold, the chunk scan, the whole-signal and windowed rules, and
// the cached whole-signal value range.

#include <algorithm>
#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <cmath>
#include <cstring>
#include <fxp/sclDataTypeProp.hpp>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/Objects/SignalImplUtils.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/datatypes/SampleValueConversion.hpp"

namespace kiv {

using signaldetail::copyHandle;
using signaldetail::equalInt32;
using signaldetail::valueRead;

namespace {

using Refs = boost::ptr_vector<ObjectRef>;

// Works out the time, value and frequency limits of a signal by folding its stored chunks into one
// SignalDataRange. Both the windowed and the whole-signal entry points pick the chunks of the data
// holder and pass them to findMinMaxValuesFromChunks, which decodes each part and widens the
// shared range through the typed fold. The whole-signal path can skip that scan by reading limits
// cached on the signal's row, and a flag property decides whether they still count. Afterwards the
// limits are adjusted for complex channels, the end of the run and display units. Chunks must come
// in time order, because the fold compares each start with the previous end.
constexpr double kLargest = std::numeric_limits<double>::max();
// 180 divided by pi, for turning the radians of atan2 into degrees.
constexpr double kDegreesPerRadian = 57.29577951308232;
// Coordinate systems that show one polar component only.
constexpr std::int32_t kMagnitudeOnly = 2;
constexpr std::int32_t kPhaseOnly = 3;

// The limits start inverted, so the first value folded in replaces both of them.
std::pair<double, double> clearedPair() { return {kLargest, -kLargest}; }

// False for a cleared pair, whose lower limit lies above its upper one, and true for a single
// value, where both are equal.
bool holdsValues(const std::pair<double, double>& limits) { return limits.first <= limits.second; }

// Widening by a cleared pair changes nothing, because its limits lose both comparisons.
void widenBy(std::pair<double, double>& limits, const std::pair<double, double>& other) {
    limits.first = std::min(limits.first, other.first);
    limits.second = std::max(limits.second, other.second);
}

// The row whose chunks hold the signal's samples; null when that holder is gone.
std::unique_ptr<ObjectRef> holderRowOf(const Signal::SignalImpl& signal) {
    const int holder = signal.getIdOfSignalWhoHasMyData(true);
    // A signal that holds its own samples needs no lookup; a copied handle gives the caller a row
    // to own in both cases.
    if (holder == signal.getID()) return copyHandle(signal.row());
    return signal.manager().findObject(holder, strings::Signal);
}

void findHolderChunks(ObjectManager& manager, ObjectRef& holder, const std::vector<FindConstraint>& conditions,
                      Refs& out) {
    manager.findObjects(strings::Chunk, conditions, out, {ObjectConstraint(strings::Signal, &holder)});
}

// Moves the rows without cloning them and leaves the source list empty.
void append(Refs& to, Refs& from) { to.transfer(to.end(), from.begin(), from.end(), from); }

// The chunks at t0, strictly inside, and at t1, ascending id each. Unlike a
// sample read the lists are not de-duplicated: folding a chunk twice changes
// no limit.
void selectWindowChunks(ObjectManager& manager, ObjectRef& holder, double t0, double t1, Refs& out) {
    Refs atStart, inner, atEnd;
    const bool oneChunk = findWindowChunks(manager, holder, t0, t1, atStart, inner, atEnd);
    append(out, atStart);
    // When the finder reports a single chunk, the start list already has all that the window
    // needs.
    if (oneChunk) return;
    append(out, inner);
    append(out, atEnd);
}

// Names whose samples end up in the double fold. Double itself is read as stored, while the others
// are first converted with their fixed-point properties.
bool isDoubleForm(const std::string& name) {
    return name == strings::Double || name == strings::Half || name == strings::FixedPointBinaryPointScalingType ||
           name == strings::FixedPointSlopeBiasScalingType || name == strings::FixedPointUnspecifiedScalingType;
}

}  // namespace

// ---------------------------------------------------------------------------
// Folding one chunk

template <class T>
void Signal::SignalImpl::updateMinMaxValuesForThisData_templ(const char* values, std::size_t count,
                                                             const std::vector<double>& times, double t0, double t1,
                                                             SignalDataRange& range, std::uint32_t option,
                                                             double previousEnd) {
    // Without times nothing can be placed in the window. Only the flag is cleared; limits from
    // earlier chunks stay, and the chunk scan sets the flag again from them.
    if (times.empty()) {
        range.flag = false;
        return;
    }
    std::size_t first = 0;
    std::size_t end = count;
    // A window that covers the chunk skips the index search. The last test is for a single
    // instant: with times 5, 5 and a window from 5 to 5 the first two tests are both false, and
    // option would never reach the search.
    if (t0 > times.front() || t1 < times.back() || t0 == t1)
        std::tie(first, end) = findTimeIndexRange(times, option, t0, t1);
    // A blob from a file may hold fewer elements than its times.
    end = std::min(end, count);
    // Also catches a blob that ends before the window begins, and guarantees that end is at least
    // 1 for the subtraction below.
    if (first >= end) {
        range.flag = false;
        return;
    }
    // Two chunks may meet at one instant, as when one ends at 5 and the next starts at 5.
    // LAST_OF_INSTANT then drops the value limits gathered so far, FIRST_OF_INSTANT ignores this
    // chunk, and any other option folds both.
    if (times.front() == previousEnd) {
        if (option == SignalImplUtils::LAST_OF_INSTANT) {
            range.valueRange = clearedPair();
        } else if (option == SignalImplUtils::FIRST_OF_INSTANT) {
            // The previous chunk already gave the value at the shared instant.
            return;
        }
    }
    // Without a window the elements may outnumber the times (several per sample).
    const std::size_t lastTime = std::min(end, times.size()) - 1;
    // Both indexes are capped at the last time. With 3 times and 6 elements, end is 6 but the last
    // time read is at index 2. The time limits widen even if no value below turns out to be
    // finite.
    range.timeRange.first = std::min(times[std::min(first, lastTime)], range.timeRange.first);
    range.timeRange.second = std::max(times[lastTime], range.timeRange.second);
    // From here the flag speaks for this chunk alone and turns true at its first finite value.
    range.flag = false;
    for (std::size_t i = first; i < end; ++i) {
        T element;
        // The byte buffer need not be aligned for T, so each element is copied out instead of read
        // through a cast pointer.
        std::memcpy(&element, values + i * sizeof(T), sizeof(T));
        // Limits are kept as doubles, so 64-bit integers beyond 2 to the 53rd may round:
        // 9007199254740993 becomes 9007199254740992.
        const double v = static_cast<double>(element);
        // One NaN or infinity would spoil the limits for the whole plot, so such samples are
        // skipped.
        if (!std::isfinite(v)) continue;
        range.valueRange.first = std::min(range.valueRange.first, v);
        range.valueRange.second = std::max(range.valueRange.second, v);
        range.flag = true;
    }
}

// Chooses the element type of the fold from the signal's data type name. Without a data type the
// range is left as it came in.
void Signal::SignalImpl::updateMinMaxValuesForThisData(const std::vector<char>& values,
                                                       const std::vector<double>& times, double t0, double t1,
                                                       SignalDataRange& range, std::uint32_t option,
                                                       double previousEnd) const {
    const std::unique_ptr<ObjectRef> type = getDataType();
    if (!type) return;
    std::string name = getDataTypeClassification(type.get());
    // An enumeration is folded as its storage type when one is known; otherwise the name stays and
    // the 32-bit integer branch below takes it.
    if (name == strings::Enumeration) {
        const std::string base = DataTypeUtil::getBaseTypeClassification(name, *type);
        if (!base.empty()) name = base;
    }
    const char* bytes = values.data();
    const std::size_t n = values.size();
    // The argument carries only its type, from which the element size and the fold instance
    // follow; its value is not used.
    auto fold = [&](auto element) {
        using T = decltype(element);
        updateMinMaxValuesForThisData_templ<T>(bytes, n / sizeof(T), times, t0, t1, range, option, previousEnd);
    };

    if (isDoubleForm(name)) {
        const std::unique_ptr<sclDataTypeProp> props = name == strings::Double ? nullptr : getFxpProps();
        const std::size_t size = props ? sclDataTypeProp_GetSize(props.get()) : sizeof(double);
        // A size of 0 would divide by zero, so it yields no elements. Otherwise the count is the
        // smaller of the times and the whole elements in the blob: 10 times and 64 bytes of 8-byte
        // values give 8.
        const std::size_t count = size == 0 ? 0 : std::min(times.size(), n / size);
        // Without fixed-point properties the stored bytes are already taken as doubles and need no
        // conversion buffer.
        if (!props) {
            updateMinMaxValuesForThisData_templ<double>(bytes, count, times, t0, t1, range, option, previousEnd);
            return;
        }
        std::vector<double> converted;
        convertStoredValuesToDoubles(converted, bytes, Double, count, props.get());
        updateMinMaxValuesForThisData_templ<double>(reinterpret_cast<const char*>(converted.data()), converted.size(),
                                                    times, t0, t1, range, option, previousEnd);
    } else if (name == strings::Single) {
        fold(float());
    } else if (name == strings::Int8) {
        fold(std::int8_t());
    } else if (name == strings::UInt8) {
        fold(std::uint8_t());
    } else if (name == strings::Int16) {
        fold(std::int16_t());
    } else if (name == strings::UInt16) {
        fold(std::uint16_t());
    } else if (name == strings::Int32 || name == strings::Enumeration || name == strings::PelorinIntEnumType) {
        fold(std::int32_t());
    } else if (name == strings::UInt32 || name == strings::StringDataType) {
        fold(std::uint32_t());
    } else if (name == strings::Int64) {
        fold(std::int64_t());
    } else if (name == strings::UInt64) {
        fold(std::uint64_t());
    } else {
        // A name matched by no branch is folded as unsigned bytes, so its limits lie between 0 and
        // 255.
        fold(std::uint8_t());
    }
}

// Handles blobs that hold both complex parts side by side. Each sample becomes a magnitude and a
// phase, and the chosen components go through the same fold as real data.
void Signal::SignalImpl::updateMagPhaseMinMaxValuesForThisData(const std::vector<char>& values,
                                                               const std::vector<double>& times, double t0, double t1,
                                                               SignalDataRange& range, std::uint32_t option,
                                                               builtInDTypeId id, const sclDataTypeProp* props,
                                                               ComplexCoordSystem system) {
    const std::size_t size = props ? sclDataTypeProp_GetSize(props) : DataTypeUtil::getBuiltinDataTypeSize(id);
    // Each time has two stored numbers, hence the doubled cap: 4 times allow up to 8 elements.
    const std::size_t count = size == 0 ? 0 : std::min(2 * times.size(), values.size() / size);
    std::vector<double> parts;
    convertStoredValuesToDoubles(parts, values.data(), id, count, props);
    // A real part left without its imaginary partner at the end of a short blob is dropped by the
    // division.
    const std::size_t samples = parts.size() / 2;
    std::vector<double> magnitudes(samples), phases(samples);
    for (std::size_t i = 0; i < samples; ++i) {
        const double re = parts[2 * i], im = parts[2 * i + 1];
        // Parts 3 and 4 give magnitude 5 and, on the next line, a phase of about 53.13 degrees.
        // The phase lies between -180 and 180.
        magnitudes[i] = std::hypot(re, im);
        phases[i] = std::atan2(im, re) * kDegreesPerRadian;
    }
    auto fold = [&](const std::vector<double>& component) {
        updateMinMaxValuesForThisData_templ<double>(reinterpret_cast<const char*>(component.data()), samples, times, t0,
                                                    t1, range, option, -1.0);
    };
    const std::int32_t form = static_cast<std::int32_t>(system);
    // A system that is neither of the two single-component forms folds both, so one pair of limits
    // then spans magnitudes and degrees together.
    if (form != kPhaseOnly) fold(magnitudes);
    if (form != kMagnitudeOnly) fold(phases);
}

// ---------------------------------------------------------------------------
// Scanning chunks

SignalDataRange Signal::SignalImpl::findMinMaxValuesFromChunks(boost::ptr_vector<ObjectRef>& chunks, double t0,
                                                               double t1, bool writeBack, std::uint32_t option) {
    SignalDataRange range;
    // Polar folding needs both parts, so it applies only to the real part of a composite complex
    // signal, and only when the display is not real and imaginary.
    const bool polar = isRealPartOfCompositeComplex(true) && getComplexCoordSystem() != COMPLEX_REAL_IMAG;
    const std::unique_ptr<ObjectRef> type = getDataType();
    const std::string classification = getDataTypeClassification(type.get());
    const std::unique_ptr<sclDataTypeProp> props = getFxpProps();
    const builtInDTypeId id = DataTypeUtil::getDataTypeIDfromName(classification, true, props.get());
    const ComplexCoordSystem system = getComplexCoordSystem();

    // Starts at a time that no ordinary first chunk begins with, so the first chunk is not
    // mistaken for the continuation of another.
    double previousEnd = -kLargest;
    std::vector<char> values;
    std::vector<double> times;
    for (ObjectRef& chunk : chunks) {
        const std::int32_t points = chunk.getPropertyInt32(strings::NumPoints);
        Refs dataParts, timeParts;
        getChunkPartObjects(manager(), chunk, strings::DataChunk, dataParts);
        getChunkPartObjects(manager(), chunk, strings::TimeChunk, timeParts);
        for (std::size_t j = 0; j < dataParts.size(); ++j) {
            getDataHelper(values, dataParts[j], points, classification, true, polar, false,
                          getVarDimsForDataChunk(dataParts[j]));
            // The buffer is reused, so it is emptied first; a data part without a matching time
            // part then reaches the fold with no times and adds nothing, instead of using the
            // times of the part before it.
            times.clear();
            if (j < timeParts.size()) getTimeHelper(times, nullptr, timeParts[j], points);
            if (polar)
                updateMagPhaseMinMaxValuesForThisData(values, times, t0, t1, range, option, id, props.get(), system);
            else
                updateMinMaxValuesForThisData(values, times, t0, t1, range, option, previousEnd);
            // A part without times keeps the earlier end, so the next part is still compared with
            // the last instant actually seen.
            if (!times.empty()) previousEnd = times.back();
        }
    }
    // The fold clears the flag at a chunk without finite values, yet what the
    // earlier chunks folded in since the last reset still stands.
    range.flag = holdsValues(range.valueRange);
    // Only limits that hold values are cached. The value 1 in MinMaxDirectReadOkay is what lets
    // helperGetDataRange read them back, so windowed callers pass false: their limits cover just a
    // piece of the signal.
    if (writeBack && range.flag) {
        row().setPropertyReal64(strings::MinValue, range.valueRange.first);
        row().setPropertyReal64(strings::MaxValue, range.valueRange.second);
        row().setPropertyInt32(strings::MinMaxDirectReadOkay, 1);
    }
    return range;
}

// ---------------------------------------------------------------------------
// Windowed range

SignalDataRange Signal::SignalImpl::getDataRange(double t0, double t1, std::uint32_t option) {
    SignalDataRange range;
    // The import and the scan run inside one transaction, and the result is filled in through the
    // captured reference.
    manager().runSafeTransaction([&] { helperGetDataRange(range, t0, t1, option); });
    return range;
}

// Same scan as getDataRange but without starting the lazy import for this signal, so it reports on
// the samples already stored.
SignalDataRange Signal::SignalImpl::getImportedDataRange(double t0, double t1, std::uint32_t option) {
    SignalDataRange range;
    manager().runSafeTransaction([&] { scanWindow(range, t0, t1, option); });
    return range;
}

void Signal::SignalImpl::helperGetDataRange(SignalDataRange& range, double t0, double t1, std::uint32_t option) {
    doLazyImportIfNeeded();
    scanWindow(range, t0, t1, option);
}

void Signal::SignalImpl::scanWindow(SignalDataRange& range, double t0, double t1, std::uint32_t option) {
    // Starts from a fresh range, so limits left in the caller's object do not leak into this
    // window.
    range = SignalDataRange();
    Refs chunks;
    // If the holder row is gone the chunk list stays empty, and the range keeps its initial limits
    // and flag.
    if (const std::unique_ptr<ObjectRef> holder = holderRowOf(*this))
        selectWindowChunks(manager(), *holder, t0, t1, chunks);
    if (!chunks.empty()) range = findMinMaxValuesFromChunks(chunks, t0, t1, false, option);
    // Set after the scan, which replaces the whole range. The upper limit is half the sample rate:
    // 1000 samples per second give 0 to 500.
    range.frequencyRange = {0.0, 0.5 * computeTmSampleRate()};
    // The imaginary channel widens the limits only when all values of an instant are asked for and
    // the real part itself gave values.
    if (option == SignalImplUtils::ALL_OF_INSTANT && range.flag && isRealPartOfCompositeComplex(true)) {
        if (const boost::shared_ptr<Signal> imag = getComplexChannelForRealChannel()) {
            SignalDataRange imagRange;
            imag->getImpl()->helperGetDataRange(imagRange, t0, t1, option);
            if (imagRange.flag) widenBy(range.valueRange, imagRange.valueRange);
        }
    }
    scaleYAxesForDisplayUnits(range);
}

// ---------------------------------------------------------------------------
// Whole-signal range

void Signal::SignalImpl::helperGetDataRange(SignalDataRange& range) {
    range = SignalDataRange();
    doLazyImportIfNeeded();
    const std::unique_ptr<ObjectRef> type = getDataType();
    if (!type) return;
    const std::string classification = getDataTypeClassification(type.get());
    Refs chunks;
    if (const std::unique_ptr<ObjectRef> holder = holderRowOf(*this)) findHolderChunks(manager(), *holder, {}, chunks);
    // Returns before any cache is read, so limits stored earlier are not reported for a signal
    // without chunks.
    if (chunks.empty()) return;
    const bool composite = isRealPartOfCompositeComplex(true);
    const bool polar = composite && getComplexCoordSystem() != COMPLEX_REAL_IMAG;

    if (classification == strings::Enumeration) {
        // The span of the defined values, whatever the samples hold.
        getEnumerationRangeFromClassDef(range, *type);
        // Must be set by hand, since no samples were folded; setGlobalMinMaxTimeValues skips a
        // range whose flag is false and the time limits would be lost.
        range.flag = true;
    } else {
        bool found = false;
        const boost::shared_ptr<Signal> parent = getParent(found);
        // Marking the hierarchy stale also resets this row's own flag, so the cache test that
        // follows fails and the chunks are scanned again.
        if (parent && parent->getImplObjectRef()->getPropertyInt32(strings::MinMaxDirectReadOkay) == 2)
            dirtyMinMaxForHierarchy();
        if (row().getPropertyInt32(strings::MinMaxDirectReadOkay) == 1 && getSourceType() == Signal::visualized) {
            // The cache holds value limits only. The time limits are filled in from the chunk rows
            // by setGlobalMinMaxTimeValues at the end.
            range.valueRange = {row().getPropertyReal64(strings::MinValue), row().getPropertyReal64(strings::MaxValue)};
            range.flag = true;
        } else {
            // The widest finite window lets each chunk through whole, and the limits are written
            // back for the next call.
            range = findMinMaxValuesFromChunks(chunks, -kLargest, kLargest, true, SignalImplUtils::ALL_OF_INSTANT);
        }
        const double fs = computeTmSampleRate();
        // A complex signal has a two-sided spectrum: at 1000 samples per second it spans -500 to
        // 500, a real one 0 to 500.
        range.frequencyRange = {getComplexity() == COMPLEX_SIGNAL ? -0.5 * fs : 0.0, 0.5 * fs};
    }

    const boost::shared_ptr<Set> run = getParentSet();
    // A run that has not stopped gives an infinite stop time, which no plot can show.
    auto widenToStop = [&] {
        const double stop = run->getStopTime();
        if (std::isfinite(stop) && stop > range.timeRange.second) range.timeRange.second = stop;
    };
    if (run && requiresAddingEndTime()) widenToStop();
    if (range.flag) {
        // In polar form the scan has already folded both parts, so only the real and imaginary
        // display needs the other channel's limits added.
        if (composite && !polar) {
            if (const boost::shared_ptr<Signal> imag = getComplexChannelForRealChannel()) {
                SignalDataRange imagRange;
                imag->getImpl()->helperGetDataRange(imagRange);
                if (imagRange.flag) widenBy(range.valueRange, imagRange.valueRange);
            }
        }
        if (!getSignalSupportsThinning()) {
            // Unthinned signals are drawn from zero.
            std::pair<double, double>& v = range.valueRange;
            if (v.first < 0 && v.second < 0) v.second = 0;
            if (v.first > 0 && v.second > 0) v.first = 0;
            // A signal without a run keeps the time limits of its samples, as there is no start or
            // stop to stretch them to.
            if (run) {
                range.timeRange.first = std::min(range.timeRange.first, run->getStartTime());
                widenToStop();
            }
        }
    }
    scaleYAxesForDisplayUnits(range);
    setGlobalMinMaxTimeValues(chunks, range);
}

// Spans the smallest to the largest defined value: definitions 0, 1 and 5 give 0 to 5. If the
// definition has no value rows the range is left unchanged.
void Signal::SignalImpl::getEnumerationRangeFromClassDef(SignalDataRange& range, ObjectRef& dataType) const {
    const std::int32_t definition = dataType.getPropertyInt32(strings::FK_DataTypeDefinitionID);
    Refs rows;
    manager().findObjects(strings::EnumerationValue, {equalInt32(strings::ClassDefinition, definition)}, rows);
    if (rows.empty()) return;
    std::pair<double, double> limits = clearedPair();
    for (ObjectRef& value : rows) {
        const double v = static_cast<double>(value.getPropertyInt32(strings::Value));
        limits.first = std::min(limits.first, v);
        limits.second = std::max(limits.second, v);
    }
    range.valueRange = limits;
}

// Uses the start and end stored on each chunk instead of its samples, so it also works when the
// value limits came from the cache. It only widens, so a range stretched to the run's stop time
// keeps that end.
void Signal::SignalImpl::setGlobalMinMaxTimeValues(boost::ptr_vector<ObjectRef>& chunks, SignalDataRange& range) {
    if (!range.flag) return;
    for (ObjectRef& chunk : chunks) {
        range.timeRange.first = std::min(valueRead<double>(chunk, strings::StartTime), range.timeRange.first);
        range.timeRange.second = std::max(valueRead<double>(chunk, strings::EndTime), range.timeRange.second);
    }
}

// ---------------------------------------------------------------------------
// The cached whole-signal range

void Signal::SignalImpl::dirtyMinMaxForHierarchy() const {
    // Any value other than 1 keeps the stored limits from being read; the old MinValue and
    // MaxValue stay on the rows until the next scan overwrites them.
    const std::int32_t stale = 0;
    Refs rows;
    manager().findObjects(strings::Signal,
                          {equalInt32(strings::IdOfSignalWhoHasMyData, getIdOfSignalWhoHasMyData(true))}, rows);
    for (ObjectRef& leaf : rows) leaf.setPropertyInt32(strings::MinMaxDirectReadOkay, stale);
    // The query finds rows that name the holder by id. A signal holding its own samples may name
    // none, so its own row is marked separately.
    row().setPropertyInt32(strings::MinMaxDirectReadOkay, stale);
    const std::int32_t parentID = row().getPropertyInt32(strings::FK_Parent);
    if (parentID == 0) return;
    bool found = false;
    const std::unique_ptr<ObjectRef> parent = manager().findObject(parentID, strings::Signal, found);
    // The parent is marked as well, which also removes the value 2 that helperGetDataRange looks
    // for, so the next range request does not mark the hierarchy again.
    if (found && parent) parent->setPropertyInt32(strings::MinMaxDirectReadOkay, stale);
}

// Keeps these limits in properties of their own, so a later scan that rewrites MinValue and
// MaxValue does not disturb them.
void Signal::SignalImpl::cacheMinMaxValuesAtTimeOfNormalization(const SignalDataRange& range) {
    row().setPropertyReal64(strings::MinValueAtTimeOfNormalization, range.valueRange.first);
    row().setPropertyReal64(strings::MaxValueAtTimeOfNormalization, range.valueRange.second);
}

}  // namespace kiv
