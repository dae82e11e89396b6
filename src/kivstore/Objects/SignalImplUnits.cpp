// A signal's display unit, its value range in that unit, and the rescaling
// of its stored values into another unit.

#include <algorithm>
#include <boost/ptr_container/ptr_vector.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fxp/sclDataTypeProp.hpp>
#include <fxp/sclScalar.hpp>
#include <intl/convert.hpp>
#include <limits>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/PropertyHandle.hpp>
#include <orq/Query.hpp>
#include <pnunitsys/UnitQueryClient.hpp>
#include <set>
#include <string>
#include <textcatalog/BaseMsgID.hpp>
#include <textcatalog/MessageIds.hpp>
#include <vector>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/ChunkLookups.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalDataRange.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalMessageIDs.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/datatypes/SampleValueConversion.hpp"
#include "kivstore/datatypes/UnitSystems.hpp"

namespace kiv {

namespace {

const std::string kCacheName = "Objects.UnitQueries";
const std::string kDefaultUnitSystem = "Default";

// The prepared label read of one connection.
class UnitQueries : public ConnectionCache {
public:
    explicit UnitQueries(ObjectManager& manager) {
        const orq::ClassHandle unitClass = manager.requireClass(strings::Unit);
        labels = manager.createObjectQuery();
        labels->addResultProperty(ObjectManager::requireProperty(unitClass, strings::Label), &label);
    }

    std::unique_ptr<orq::Query> labels;
    std::u16string label;
};

UnitQueries& queriesOf(ObjectManager& manager) { return manager.connectionCache<UnitQueries>(kCacheName); }

// Values outside the integer type's range take its nearest end; NaN is 0.
template <class T>
T truncatedInteger(double v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
    if (v <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
    return static_cast<T>(v);
}

template <class T>
void put(char* at, T value) {
    std::memcpy(at, &value, sizeof(T));
}

// One stored element of the type from a real-world value, without rounding:
// integers and fixed-point values are cut toward zero and saturate.
void storeScaledValue(char* at, double v, builtInDTypeId id, const sclDataTypeProp* props) {
    if (props != nullptr) {
        if (props->mode == SCL_MODE_FIXED || props->mode == SCL_MODE_SCALED_DOUBLE) {
            // Cut on the type's own grid; the conversion then lands exactly on it.
            const double slope = props->slopeAdjustmentFactor * std::ldexp(1.0, props->fixedExponent);
            if (!std::isnan(v) && !std::isinf(v)) v = std::trunc((v - props->bias) / slope) * slope + props->bias;
        }
        sclScalarOversized fat{};
        wdnConvertRwvDbl2Fat(nullptr, &fat, props, v, SCL_ROUND_NEAREST, 1);
        wdnReformatFat2Thin(at, &fat, props);
        return;
    }
    switch (id) {
        case Double:
            put(at, v);
            break;
        case Single: {
            const double largest = std::numeric_limits<float>::max();
            put(at, static_cast<float>(std::isinf(v) ? v : std::max(-largest, std::min(largest, v))));
            break;
        }
        case Int8:
            put(at, truncatedInteger<std::int8_t>(v));
            break;
        case UInt8:
            put(at, truncatedInteger<std::uint8_t>(v));
            break;
        case Int16:
            put(at, truncatedInteger<std::int16_t>(v));
            break;
        case UInt16:
            put(at, truncatedInteger<std::uint16_t>(v));
            break;
        case Int32:
            put(at, truncatedInteger<std::int32_t>(v));
            break;
        case UInt32:
            put(at, truncatedInteger<std::uint32_t>(v));
            break;
        case Int64:
            put(at, truncatedInteger<std::int64_t>(v));
            break;
        case UInt64:
            put(at, truncatedInteger<std::uint64_t>(v));
            break;
        default:
            break;
    }
}

// Where the signal's values lie in each element of the chunks it reads:
// width bytes at offset in every stride-byte element.
struct ValueLayout {
    std::uint64_t stride = 0, offset = 0, width = 0, scalar = 0;
};

// Maps scale * v + offset over the values of every element the layout
// names, leaving the other bytes of each element as they are.
void rescaleBytes(std::vector<char>& bytes, const ValueLayout& layout, builtInDTypeId id, const sclDataTypeProp* props,
                  double scale, double offset, std::vector<double>& values) {
    const std::uint64_t perElement = layout.width / layout.scalar;
    const std::uint64_t elements = bytes.size() / layout.stride;
    for (std::uint64_t e = 0; e < elements; ++e) {
        char* at = bytes.data() + e * layout.stride + layout.offset;
        convertStoredValuesToDoubles(values, at, id, perElement, props);
        for (std::uint64_t i = 0; i < perElement; ++i)
            storeScaledValue(at + i * layout.scalar, scale * values[i] + offset, id, props);
    }
}

}  // namespace

// ---- Forwarders ----

void Signal::setDisplayUnits(const std::u16string& unit) const { m_pImpl->setDisplayUnits(unit); }

std::u16string Signal::getDisplayUnits() const { return m_pImpl->getDisplayUnits(); }

std::vector<std::u16string> Signal::getConvertibleUnits() const { return m_pImpl->getConvertibleUnits(); }

void Signal::cacheAllConvertibleUnits(ObjectManager& manager) { SignalImpl::cacheAllConvertibleUnits(manager); }

void Signal::convertToUnits(const std::u16string& unit) { m_pImpl->convertToUnits(unit); }

// ---- The display unit ----

void Signal::SignalImpl::setDisplayUnits(const std::u16string& unit) const {
    m_displayUnitsChecksum = storeUnitRow(manager(), unit);
    row().setPropertyWithBulkSupport(strings::DisplayUnitsChecksum, &m_displayUnitsChecksum);
    if (getUnits().empty()) setUnits(unit);
}

std::u16string Signal::SignalImpl::getDisplayUnits() const {
    const std::int32_t display = row().getPropertyInt32(strings::DisplayUnitsChecksum);
    if (display != 0) return unitLabelOf(display);
    const std::u16string unit = getUnits();
    if (unit.empty()) return unit;
    std::u16string candidate = getUnitSystem() == kDefaultUnitSystem ? unit : getUnitInCurrentUnitSystem(unit);
    // The override units named last win.
    const std::vector<std::string> overrides = getOverrideUnits();
    for (auto it = overrides.rbegin(); it != overrides.rend(); ++it) {
        const std::u16string other = intl::to_ustring(*it);
        if (areUnitsCommensurate(candidate, other)) return other;
    }
    return candidate;
}

std::vector<std::u16string> Signal::SignalImpl::getConvertibleUnits() const {
    return kiv::getConvertibleUnits(getUnits());
}

void Signal::SignalImpl::scaleYAxesForDisplayUnits(SignalDataRange& range) const {
    const std::u16string unit = getUnits();
    const std::u16string display = getDisplayUnits();
    // Nothing to convert, and the library would refuse an empty text: a
    // signal whose unit was cleared must still show its range.
    if (unit.empty() || display.empty() || unit == display) return;
    double scale = 1.0;
    double offset = 0.0;
    getScaleFactorFromUnits(unit, display, scale, offset);
    range.valueRange.first = range.valueRange.first * scale + offset;
    range.valueRange.second = range.valueRange.second * scale + offset;
}

void Signal::SignalImpl::cacheAllConvertibleUnits(ObjectManager& manager) {
    std::set<std::u16string> labels;
    manager.runSafeTransaction([&] {
        UnitQueries& q = queriesOf(manager);
        orq::Query::Cursor cursor = q.labels->execute();
        while (cursor.getNextResult()) {
            if (!q.label.empty()) labels.insert(q.label);
        }
    });
    // Outside the transaction: the units library is not asked under the
    // repository lock.
    for (const std::u16string& label : labels) kiv::getConvertibleUnits(label);
}

// ---- Converting the stored values ----

void Signal::SignalImpl::convertToUnits(const std::u16string& unit) {
    const std::u16string current = getUnits();
    double scale = 1.0;
    double offset = 0.0;
    if (!current.empty() && !unit.empty()) {
        // Asked before the transaction, so the repository lock is not held
        // while the units library works.
        PNUnitSys::UnitQueryClient client;
        try {
            client.checkUnit(current);
        } catch (...) {
            raiseThroughFailureRoutine(kivstore::kvr::ConvertSignalSourceUnitInvalid(current, unit));
        }
        const PNUnitSys::ConversionFactor factor = client.getConversionInfo(current, unit);
        scale = factor.getScalingFactor();
        offset = factor.getOffset();
    }
    manager().runSafeTransaction([&] { convertUnits(unit, scale, offset); });
}

void Signal::SignalImpl::convertUnits(const std::u16string& unit, double scale, double offset) {
    setUnits(unit);
    if (scale == 1.0 && offset == 0.0) return;

    const std::unique_ptr<ObjectRef> type = getDataType();
    const std::string classification = getDataTypeClassification(type.get());
    const builtInDTypeId id = DataTypeUtil::getDataTypeIDfromName(classification, true, nullptr);
    const std::unique_ptr<sclDataTypeProp> props = getFxpProps();
    const bool noValues = (id == Pointer || id == String || id == Null) && !props;
    // Codes of an enumeration and truth values have no scale to change.
    const bool noScale =
        classification == strings::Enumeration || id == Boolean || (props && props->mode == SCL_MODE_BOOLEAN);
    if (noValues || noScale) raiseThroughFailureRoutine(textcatalog::BaseMsgID(msgid::kvr::ConvertSignalTypeInvalid));

    // A signal read through a holder owns only its leaf of each of the
    // holder's elements; the other leaves keep their bytes.
    const int holder = getIdOfSignalWhoHasMyData(true);
    const std::uint64_t sampleBytes = getSampleSizeInBytes();
    ValueLayout layout;
    layout.stride = sampleBytes;
    layout.scalar =
        props ? sclDataTypeProp_GetSize(props.get())
              : DataTypeUtil::getDataSize(classification, nullptr,
                                          DataTypeUtil::getBaseTypeClassification(classification, type.get()), true);
    std::unique_ptr<ObjectRef> holderRow;
    if (holder != getID()) {
        bool found = false;
        holderRow = manager().findObject(holder, strings::Signal, found);
        // Without its holder the signal has no stored values to rescale.
        if (!found || !holderRow) {
            dirtyMinMaxForHierarchy();
            return;
        }
        const std::int32_t observed = row().getPropertyInt32(strings::ObservedElemSize);
        layout.offset =
            static_cast<std::uint64_t>(std::max(0, row().getPropertyInt32(strings::CompositeSigByteOffset)));
        layout.width = static_cast<std::uint64_t>(std::max(0, observed)) * (getComplexity() == COMPLEX_SIGNAL ? 2 : 1);
    } else {
        layout.width = sampleBytes;
    }
    if (layout.scalar == 0 || layout.width == 0 || layout.width % layout.scalar != 0 ||
        layout.offset + layout.width > layout.stride)
        raiseThroughFailureRoutine(textcatalog::BaseMsgID(msgid::kvr::InternalError));

    ObjectRef& source = holderRow ? *holderRow : row();
    boost::ptr_vector<ObjectRef> chunks;
    manager().findObjects(strings::Chunk, {}, chunks, {ObjectConstraint(strings::Signal, &source)});
    const orq::PropertyHandle blob =
        ObjectManager::requireProperty(manager().requireClass(strings::DataChunk), strings::BlobData);
    std::vector<char> bytes;
    std::vector<double> values;
    for (ObjectRef& chunk : chunks) {
        // Bytes past the chunk's samples (a reserved tail) are not values.
        const std::uint64_t samples =
            static_cast<std::uint64_t>(std::max(0, chunk.getPropertyInt32(strings::NumPoints))) * layout.stride;
        boost::ptr_vector<ObjectRef> parts;
        getChunkPartObjects(manager(), chunk, strings::DataChunk, parts);
        for (const ObjectRef& part : parts) {
            bytes.resize(static_cast<std::size_t>(samples));
            const std::uint32_t count =
                part.getObjRef().readBlobRange(blob, 0, static_cast<std::uint32_t>(samples), bytes.data());
            if (count == 0) continue;
            bytes.resize(count);
            rescaleBytes(bytes, layout, id, props.get(), scale, offset, values);
            part.getObjRef().writeBlobRange(blob, 0, bytes.data(), count);
        }
    }
    dirtyMinMaxForHierarchy();
}

}  // namespace kiv
