// kiv::Signal's time description and temporal metadata: forwards to
// SignalImpl, and the members built on the public ones.

#include <string>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/variant/get.hpp>

#include "kivstore/ObjectManager/FindConstraint.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalQueryRules.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

// The setters here can be const because they change the implementation behind m_pImpl and not the
// Signal object itself. A const Signal therefore doesn't protect its stored time description from
// being changed.
void Signal::setTmMode(const std::u16string& mode) const { m_pImpl->setTmMode(mode); }
std::u16string Signal::getTmMode() const { return m_pImpl->getTmMode(); }
void Signal::setTmSampleRate(double rate) const { m_pImpl->setTmSampleRate(rate); }
double Signal::getTmSampleRate() const { return m_pImpl->getTmSampleRate(); }
// Units go through a call of their own, here and for the sample time and start time, so a caller
// that changes a number to another unit must set both.
void Signal::setTmSampleRateUnits(const std::u16string& units) const { m_pImpl->setTmSampleRateUnits(units); }
std::u16string Signal::getTmSampleRateUnits() const { return m_pImpl->getTmSampleRateUnits(); }
void Signal::setTmSampleTime(double time) const { m_pImpl->setTmSampleTime(time); }
double Signal::getTmSampleTime() const { return m_pImpl->getTmSampleTime(); }
void Signal::setTmSampleTimeUnits(const std::u16string& units) const { m_pImpl->setTmSampleTimeUnits(units); }
std::u16string Signal::getTmSampleTimeUnits() const { return m_pImpl->getTmSampleTimeUnits(); }
void Signal::setTmStartTime(double time) const { m_pImpl->setTmStartTime(time); }
double Signal::getTmStartTime() const { return m_pImpl->getTmStartTime(); }
void Signal::setTmStartTimeUnits(const std::u16string& units) const { m_pImpl->setTmStartTimeUnits(units); }
std::u16string Signal::getTmStartTimeUnits() const { return m_pImpl->getTmStartTimeUnits(); }
void Signal::setTmTimeVectorStr(const std::u16string& text) const { m_pImpl->setTmTimeVectorStr(text); }
std::u16string Signal::getTmTimeVectorStr() const { return m_pImpl->getTmTimeVectorStr(); }
void Signal::setTmAvgSampleRate(double rate) const { m_pImpl->setTmAvgSampleRate(rate); }
double Signal::getTmAvgSampleRate() const { return m_pImpl->getTmAvgSampleRate(); }
void Signal::setTmMinTimeRange(double time) const { m_pImpl->setTmMinTimeRange(time); }
double Signal::getTmMinTimeRange() const { return m_pImpl->getTmMinTimeRange(); }
void Signal::setTmMaxTimeRange(double time) const { m_pImpl->setTmMaxTimeRange(time); }
double Signal::getTmMaxTimeRange() const { return m_pImpl->getTmMaxTimeRange(); }
void Signal::setTmNumPoints(int points) const { m_pImpl->setTmNumPoints(points); }
int Signal::getTmNumPoints() const { return m_pImpl->getTmNumPoints(); }
void Signal::setTmOrigin(const std::u16string& origin) const { m_pImpl->setTmOrigin(origin); }
std::u16string Signal::getTmOrigin() const { return m_pImpl->getTmOrigin(); }
// Holds the id of another signal, with -1 written when there is none. Removing this signal also
// removes the one named here, so store only an id that may go with it.
void Signal::setTmResampledSigID(int id) const { m_pImpl->setTmResampledSigID(id); }
int Signal::getTmResampledSigID() const { return m_pImpl->getTmResampledSigID(); }
// resetOxSignals() sets this to -1 together with the resampled id, while removing the resampled
// signal resets only the latter.
void Signal::setTmResampledSigParentID(int id) const { m_pImpl->setTmResampledSigParentID(id); }
int Signal::getTmResampledSigParentID() const { return m_pImpl->getTmResampledSigParentID(); }
void Signal::setAlignedBy(const std::u16string& alignedBy) const { m_pImpl->setAlignedBy(alignedBy); }
std::u16string Signal::getAlignedBy() const { return m_pImpl->getAlignedBy(); }
double Signal::computeTmSampleRate() const { return m_pImpl->computeTmSampleRate(); }
int Signal::getMetaData(const std::string& name, orq::Value& value) const {
    return m_pImpl->getMetaData(name, value);
}
TemporalMetaData Signal::getTemporalMetaData(const std::string& name) const {
    return m_pImpl->getTemporalMetaData(name);
}
TemporalMetaDataMap Signal::getAllTemporalMetaData() const { return m_pImpl->getAllTemporalMetaData(); }
void Signal::setAllTemporalMetaData(const TemporalMetaDataMap& series) const {
    m_pImpl->setAllTemporalMetaData(series);
}

// Returns the entry as narrow text whether it was stored narrow or as UTF-16, and an empty string
// when there is no entry.
std::string Signal::getTmModeLSS() const {
    orq::Value entry = orq::NoValue();
    // A result of 0 from getMetaData() is taken as no entry.
    if (getMetaData("tmModeLabeledSignalSet", entry) == 0) return std::string();
    if (const std::string* text = boost::get<std::string>(&entry)) return *text;
    // The reference form of get throws boost::bad_get if the entry is neither kind of string.
    const std::u16string& wide = boost::get<std::u16string>(entry);
    // Each UTF-16 unit becomes one char, which keeps ASCII text unchanged: u"none" gives "none".
    return std::string(wide.begin(), wide.end());
}

// Writes the same domain type to this signal and then to each ancestor, nearest first. For a leaf
// two levels below the top, that makes three writes.
void Signal::setDomainTypeOfThisAndParents(const std::string* domainType) const {
    m_pImpl->setDomainType(domainType);
    bool found = false;
    boost::shared_ptr<Signal> parent = getParent(found);
    while (found && parent) {
        parent->setDomainType(domainType);
        // The old parent stays alive until its own parent has been fetched, and found is refreshed
        // for the next loop test.
        parent = parent->getParent(found);
    }
}

// Works in two steps: it finds the matching runs of this instance, then queries each run for
// signals whose time mode isn't excluded. Results are appended to out, grouped by run, and what
// out already held stays.
void Signal::getSignalsWithTimeMetadata(ObjectManager& manager, boost::ptr_vector<ObjectRef>& out, int application,
                                        bool withChildren) {
    std::vector<FindConstraint> runConditions = {
        FindConstraint(strings::Visible, orq::ConstValue(std::int32_t(0)), orq::MatchEqual),
        FindConstraint(strings::MarkedForDelete, orq::ConstValue(std::int32_t(0)), orq::MatchEqual),
        FindConstraint(strings::InstanceID, orq::ConstValue(static_cast<std::int64_t>(manager.getInstanceID())),
                       orq::MatchEqual)};
    // 3 stands for every application but the two comparison kinds and the
    // custom one.
    if (application == 3) {
        // With 3, runs of application 3 match, and so does any other value except 4, 5 and 6. With
        // 4, say, the branch below matches runs of application 4 alone.
        for (const std::int32_t other : {4, 5, 6})
            runConditions.emplace_back(strings::Application, orq::ConstValue(other), orq::MatchNotEqual);
    } else {
        runConditions.emplace_back(strings::Application, orq::ConstValue(std::int32_t(application)),
                                   orq::MatchEqual);
    }
    boost::ptr_vector<ObjectRef> runs;
    manager.findObjects(strings::DataSet, runConditions, runs);
    for (ObjectRef& run : runs) {
        std::vector<FindConstraint> conditions = {
            FindConstraint(strings::FK_SetID, orq::ConstValue(run.getObjectID()), orq::MatchEqual)};
        // Without children wanted, only rows with HasChildren 0 are left, so containers drop out.
        if (!withChildren)
            conditions.emplace_back(strings::HasChildren, orq::ConstValue(std::int32_t(0)), orq::MatchEqual);
        // The same mode list serves query types 9 and 13, so a mode added there is left out here
        // as well.
        for (const std::u16string& mode : SignalQueryRules::excludedTimeModes())
            conditions.emplace_back(strings::TmMode, orq::ConstValue(mode), orq::MatchNotEqual);
        boost::ptr_vector<ObjectRef> found;
        manager.findObjects(strings::Signal, conditions, found);
        // Moves ownership of the rows to out without copying them, and leaves found empty.
        out.transfer(out.end(), found.begin(), found.end(), found);
    }
}

}  // namespace kiv
