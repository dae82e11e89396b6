// A signal's unit: the checksum on the signal row, the text in a Unit row.

#include <boost/crc.hpp>
#include <boost/ptr_container/ptr_vector.hpp>
#include <cstdint>
#include <memory>
#include <orq/Repository.hpp>
#include <string>
#include <unordered_map>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/UnitSystems.hpp"

namespace kiv {

using signaldetail::equalInt32;

namespace {

const std::string kKnownUnitsCache = "Objects.KnownUnits";

// The label of each checksum whose Unit row this manager has found or made
// since the connection's last rollback (which may have taken a new row
// away), so that signals created in bulk ask for their unit's row once and
// a list of signals reads each unit's row once. Unit rows are never
// deleted, so the lowest-id row of a checksum, once seen, stays its row.
class KnownUnits : public ConnectionCache {
public:
    std::uint64_t rollbacks = 0;
    std::unordered_map<std::int32_t, std::u16string> labels;
};

KnownUnits& knownUnitsOf(ObjectManager& manager) {
    KnownUnits& known = manager.connectionCache<KnownUnits>(kKnownUnitsCache);
    const std::uint64_t rollbacks = manager.getRepository()->rollbackCount();
    if (known.rollbacks != rollbacks) {
        known.labels.clear();
        known.rollbacks = rollbacks;
    }
    return known;
}

}  // namespace

void Signal::setUnits(const std::u16string& unit) const { m_pImpl->setUnits(unit); }

std::u16string Signal::getUnits() const { return m_pImpl->getUnits(); }

std::int32_t Signal::unitsChecksumOf(const std::u16string& unit) {
    if (unit.empty()) return 0;
    boost::crc_32_type crc;
    for (const char16_t c : unit) {
        const unsigned char bytes[2] = {static_cast<unsigned char>(c & 0xFF), static_cast<unsigned char>(c >> 8)};
        crc.process_bytes(bytes, 2);
    }
    return static_cast<std::int32_t>(crc.checksum());
}

std::int32_t Signal::SignalImpl::storeUnitRow(ObjectManager& manager, const std::u16string& unit) {
    const std::int32_t checksum = Signal::unitsChecksumOf(unit);
    if (unit.empty()) return 0;
    // Only the main thread warms the cache: workers storing units in bulk
    // would otherwise queue on its lock.
    if (KIVInstance::isMainThread()) kiv::getConvertibleUnits(unit);
    if (knownUnitsOf(manager).labels.count(checksum) != 0) return checksum;
    boost::ptr_vector<ObjectRef> rows;
    manager.findObjects(strings::Unit, {equalInt32(strings::Checksum, checksum)}, rows);
    // A second text of the same checksum shares the first one's row.
    if (rows.empty()) {
        manager.createObject(
            strings::Unit,
            {PropertySpec(strings::Checksum, &checksum, PropInt32), PropertySpec(strings::Label, &unit, PropUString)},
            false);
        knownUnitsOf(manager).labels.emplace(checksum, unit);
    } else {
        knownUnitsOf(manager).labels.emplace(checksum, rows.front().getPropertyUString(strings::Label));
    }
    return checksum;
}

void Signal::SignalImpl::setUnits(const std::u16string& unit) const {
    m_unitsChecksum = storeUnitRow(manager(), unit);
    row().setPropertyWithBulkSupport(strings::UnitsChecksum, &m_unitsChecksum);
}

std::u16string Signal::SignalImpl::getUnits() const {
    return unitLabelOf(row().getPropertyInt32(strings::UnitsChecksum));
}

std::u16string Signal::SignalImpl::unitLabelOf(std::int32_t checksum) const {
    if (checksum == 0) return std::u16string();
    KnownUnits& known = knownUnitsOf(manager());
    const auto found = known.labels.find(checksum);
    if (found != known.labels.end()) return found->second;
    boost::ptr_vector<ObjectRef> rows;
    manager().findObjects(strings::Unit, {equalInt32(strings::Checksum, checksum)}, rows);
    // A missing row is not kept: another connection may make it later.
    if (rows.empty()) return std::u16string();
    const std::u16string label = rows.front().getPropertyUString(strings::Label);
    known.labels.emplace(checksum, label);
    return label;
}

}  // namespace kiv
