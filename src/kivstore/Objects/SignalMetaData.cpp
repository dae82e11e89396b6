// A signal's custom metadata entries (MetaData rows with ParentType
// "Signal") and its named metrics (SignalMetric rows).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/variant/get.hpp>

#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/MetaDataEntries.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using signaldetail::equalInt32;

void Signal::setMetaData(const std::string& name, const orq::ConstValue& value) const {
    m_pImpl->setMetaData(name, value);
}
void Signal::getBlobMetaData(const std::string& name, orq::Value& value, std::vector<char>& bytes) const {
    m_pImpl->getBlobMetaData(name, value, bytes);
}
void Signal::getBlobMetaData(const std::string& name, orq::Value& value, std::vector<int>& ints) const {
    m_pImpl->getBlobMetaData(name, value, ints);
}
double Signal::getMetric(const std::string& name) const { return m_pImpl->getMetric(name); }
void Signal::setMetric(const std::string& name, const double& value) const { m_pImpl->setMetric(name, value); }

// ---------------------------------------------------------------------------
// Custom metadata entries

void Signal::SignalImpl::setMetaData(const std::string& name, const orq::ConstValue& value) const {
    // The owner is named by its kind and its id together, because metadata rows carry a parent
    // type next to the parent's id.
    writeMetaDataEntry(manager(), MetaDataOwner{strings::Signal, getID()}, name, value);
}

// Looks the entry up first and leaves both outputs untouched when there is none. The buffer is not
// cleared here, so a caller that reuses one must empty it itself. A value that already holds a
// blob size skips the extra read of the entry.
void Signal::SignalImpl::getBlobMetaData(const std::string& name, orq::Value& value, std::vector<char>& bytes) const {
    std::unique_ptr<ObjectRef> entry;
    getMetaDataReference(name, entry);
    if (!entry || entry->isNull()) return;
    if (boost::get<orq::BlobSize>(&value) == nullptr) readMetaDataEntry(*entry, value);
    // An entry of another kind leaves the value without a blob size.
    if (boost::get<orq::BlobSize>(&value) == nullptr) return;
    appendMetaDataBlob(*entry, bytes);
}

// Reads the bytes through the char overload and reinterprets them as 32-bit integers. Unlike that
// overload it clears its output first, so a missing entry gives an empty list.
void Signal::SignalImpl::getBlobMetaData(const std::string& name, orq::Value& value, std::vector<int>& ints) const {
    ints.clear();
    std::vector<char> bytes;
    getBlobMetaData(name, value, bytes);
    // Whole integers only: 10 bytes give 2 entries and the last 2 bytes are dropped.
    ints.resize(bytes.size() / sizeof(std::int32_t));
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!ints.empty()) std::memcpy(ints.data(), bytes.data(), ints.size() * sizeof(std::int32_t));
}

void Signal::SignalImpl::removeMetaData() const { removeAllMetaDataOfOwner(manager(), getID()); }

// ---------------------------------------------------------------------------
// Metrics: one row per set metric; NaN is never stored.

namespace {

// Collects the metric rows of one signal; a null name drops the name condition and so matches all
// of the signal's metrics, which removal relies on.
void findMetrics(ObjectManager& manager, std::int32_t signalID, const std::string* name,
                 boost::ptr_vector<ObjectRef>& out) {
    std::vector<FindConstraint> conditions = {equalInt32(strings::Signal, signalID)};
    if (name != nullptr) conditions.emplace_back(strings::Name, orq::ConstValue(*name), orq::MatchEqual);
    manager.findObjects(strings::SignalMetric, conditions, out);
}

}  // namespace

double Signal::SignalImpl::getMetric(const std::string& name) const {
    boost::ptr_vector<ObjectRef> metrics;
    findMetrics(manager(), getID(), &name, metrics);
    // NaN stands for a metric that is not set, the counterpart of setMetric treating NaN as a
    // removal.
    if (metrics.empty()) return std::numeric_limits<double>::quiet_NaN();
    return metrics.front().getPropertyReal64(strings::Value);
}

// Keeps the stored rows in step with the value: a number creates or updates the row, NaN deletes
// it or does nothing when there is none.
void Signal::SignalImpl::setMetric(const std::string& name, const double& value) const {
    boost::ptr_vector<ObjectRef> metrics;
    // A named local, because the property list below takes its address; it must outlive the
    // createObject call.
    const std::int32_t signalID = getID();
    findMetrics(manager(), signalID, &name, metrics);
    if (metrics.empty()) {
        if (std::isnan(value)) return;
        manager().createObject(
            strings::SignalMetric,
            {PropertySpec(strings::Signal, &signalID, PropInt32), PropertySpec(strings::Name, &name, PropStdString),
             PropertySpec(strings::Value, &value, PropReal64)},
            true);
        return;
    }
    if (std::isnan(value)) {
        metrics.front().removeObject();
    } else {
        metrics.front().setPropertyReal64(strings::Value, value);
    }
}

void Signal::SignalImpl::removeSignalMetrics() const {
    boost::ptr_vector<ObjectRef> metrics;
    findMetrics(manager(), getID(), nullptr, metrics);
    // The list is complete before the first removal, so deleting rows does not disturb the search
    // that found them.
    for (ObjectRef& metric : metrics) metric.removeObject();
}

}  // namespace kiv
