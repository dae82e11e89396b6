// A signal's display unit, its value range in that unit, and the rescaling
// of its stored values into another unit.

#include <algorithm>
#include <boost/ptr_container/ptr_vector.hpp>
#include <cstdint>
#include <fxp/sclDataTypeProp.hpp>
#include <intl/convert.hpp>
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
#include "kivstore/datatypes/UnitSystems.hpp"

namespace kiv {

namespace {

const std::string kCacheName = "Objects.UnitQueries";
const std::string kDefaultUnitSystem = "Default";

// The prepared label read of one connection.
class UnitQueries : public ConnectionCache {
public:
    // The query is given the address of the label field, so each fetched row is written there. The
    // object must therefore stay at one address for as long as the query is used.
    explicit UnitQueries(ObjectManager& manager) {
        const orq::ClassHandle unitClass = manager.requireClass(strings::Unit);
        labels = manager.createObjectQuery();
        labels->addResultProperty(ObjectManager::requireProperty(unitClass, strings::Label), &label);
    }

    std::unique_ptr<orq::Query> labels;
    // Holds the current row only: the next cursor step overwrites it, so a reader copies the text
    // out first.
    std::u16string label;
};

UnitQueries& queriesOf(ObjectManager& manager) { return manager.connectionCache<UnitQueries>(kCacheName); }

}  // namespace

// ---- Forwarders ----

void Signal::setDisplayUnits(const std::u16string& unit) const { m_pImpl->setDisplayUnits(unit); }

std::u16string Signal::getDisplayUnits() const { return m_pImpl->getDisplayUnits(); }

std::vector<std::u16string> Signal::getConvertibleUnits() const { return m_pImpl->getConvertibleUnits(); }

void Signal::cacheAllConvertibleUnits(ObjectManager& manager) { SignalImpl::cacheAllConvertibleUnits(manager); }

void Signal::convertToUnits(const std::u16string& unit) { m_pImpl->convertToUnits(unit); }

// ---- The display unit ----

void Signal::SignalImpl::setDisplayUnits(const std::u16string& unit) const {
    // The checksum goes into the member because the setter below is passed its address; a local
    // would be gone once this method returns.
    m_displayUnitsChecksum = storeUnitRow(manager(), unit);
    row().setPropertyWithBulkSupport(strings::DisplayUnitsChecksum, &m_displayUnitsChecksum);
    // A signal without a unit adopts the display unit as its own, so the two agree and its range
    // is shown unscaled.
    if (getUnits().empty()) setUnits(unit);
}

void Signal::SignalImpl::setUnitsAndDisplayUnits(const std::u16string& unit, const std::u16string& display) const {
    setUnits(unit);
    // An empty display unit means no change is requested here: this method then writes no display
    // checksum rather than clearing it.
    if (display.empty()) return;
    m_displayUnitsChecksum = storeUnitRow(manager(), display);
    row().setPropertyWithBulkSupport(strings::DisplayUnitsChecksum, &m_displayUnitsChecksum);
    if (unit.empty()) setUnits(display);
}

std::u16string Signal::SignalImpl::getDisplayUnits() const {
    // A stored display unit wins outright; the unit system and the overrides are consulted only
    // when the checksum is 0.
    const std::int32_t display = row().getPropertyInt32(strings::DisplayUnitsChecksum);
    if (display != 0) return unitLabelOf(display);
    const std::u16string unit = getUnits();
    if (unit.empty()) return unit;
    std::u16string candidate = getUnitSystem() == kDefaultUnitSystem ? unit : getUnitInCurrentUnitSystem(unit);
    // The override units named last win.
    const std::vector<std::string> overrides = getOverrideUnits();
    // Walking backwards makes the last matching override win: for a signal in m with overrides ft,
    // km, s, the s is skipped as not commensurate and km is returned before ft is tried.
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
    // The offset is added after scaling, in target units: with scale 1.8 and offset 32, a range of
    // 0 to 100 becomes 32 to 212.
    range.valueRange.first = range.valueRange.first * scale + offset;
    range.valueRange.second = range.valueRange.second * scale + offset;
}

void Signal::SignalImpl::cacheAllConvertibleUnits(ObjectManager& manager) {
    // The set outlives the transaction and drops duplicates, so each distinct label is asked about
    // once however many rows carry it.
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
    // These identity values remain when either unit is empty; convertUnits then changes the unit
    // and leaves the samples alone.
    double scale = 1.0;
    double offset = 0.0;
    if (!current.empty() && !unit.empty()) {
        // Asked before the transaction, so the repository lock is not held
        // while the units library works.
        PNUnitSys::UnitQueryClient client;
        // Only the check of the source unit is translated into this error. A failure in
        // getConversionInfo, for instance over the target unit, leaves with the library's own
        // exception.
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
    // This return comes before the type checks, so a string or Boolean signal can still be given a
    // unit when no value has to change.
    if (scale == 1.0 && offset == 0.0) return;

    const std::unique_ptr<ObjectRef> type = getDataType();
    const std::string classification = getDataTypeClassification(type.get());
    const builtInDTypeId id = DataTypeUtil::getDataTypeIDfromName(classification, true, nullptr);
    const std::unique_ptr<sclDataTypeProp> props = getFxpProps();
    // A fixed-point descriptor makes the samples numeric whatever the id says, so these ids count
    // as valueless only without one.
    const bool noValues = (id == Pointer || id == String || id == Null) && !props;
    // Codes of an enumeration and truth values have no scale to change.
    const bool noScale =
        classification == strings::Enumeration || id == Boolean || (props && props->mode == SCL_MODE_BOOLEAN);
    if (noValues || noScale) raiseThroughFailureRoutine(textcatalog::BaseMsgID(msgid::kvr::ConvertSignalTypeInvalid));

    // A signal read through a holder has its values in the holder's chunks,
    // its own leaf of each element; the rewrite of a part keeps the other
    // leaves' bytes.
    std::unique_ptr<ObjectRef> holderRow;
    const int holder = getIdOfSignalWhoHasMyData(true);
    if (holder != getID()) {
        bool found = false;
        holderRow = manager().findObject(holder, strings::Signal, found);
        // When the holder's row cannot be found, the search falls back to chunks attached to this
        // signal's own row.
        if (!found) holderRow.reset();
    }
    ObjectRef& source = holderRow ? *holderRow : row();
    boost::ptr_vector<ObjectRef> chunks;
    manager().findObjects(strings::Chunk, {}, chunks, {ObjectConstraint(strings::Signal, &source)});
    for (ObjectRef& chunk : chunks) {
        // A negative point count becomes 0 before the cast, which would otherwise turn it into a
        // huge unsigned number. convertDataChunkUnits further limits the count to the samples the
        // blob holds.
        const auto count = static_cast<unsigned long>(std::max(0, chunk.getPropertyInt32(strings::NumPoints)));
        boost::ptr_vector<ObjectRef> parts;
        getChunkPartObjects(manager(), chunk, strings::DataChunk, parts);
        // Called on this signal, not on the holder, because the layout is read from its own row:
        // for a real signal with composite size 16, element size 8 and byte offset 8, only bytes 8
        // to 15 of each sample are rewritten.
        for (ObjectRef& part : parts)
            convertDataChunkUnits(part, scale, offset, count, classification, id, props.get());
    }
    // Extremes computed before the rewrite no longer match the samples, so they are marked stale
    // once all parts are written; the early return above skips this because no value changed.
    dirtyMinMaxForHierarchy();
}

}  // namespace kiv
