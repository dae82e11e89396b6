// Run numbers, the run-name template and display names, and the overwrite run.
#include "kivstore/Objects/Set.hpp"

#include <limits>
#include <sstream>

#include <boost/variant/get.hpp>
#include <hostarray/harray.hpp>
#include <intl/convert.hpp>
#include <intl/facet.hpp>
#include <orq/ObjectUpdater.hpp>
#include <orq/Query.hpp>
#include <pndiag/util/diagnostics.hpp>
#include <pnsv/strings.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/ObjectConstructorProps.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/RunDate.hpp"
#include "kivstore/Objects/RunNameTokens.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/core/HostCalls.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/core/TransactionWithHVMGuard.hpp"

namespace kiv {

using runstore::appendFound;
using runstore::instanceOf;
using runstore::Refs;
using runstore::equal;
using runstore::mainManager;

namespace {

// Keeps the numbers and names of runs and the overwrite run, mostly in small records tied to one
// instance. A run's number is a RunNumberByRunID row under its id; the row under id 0 holds the
// highest number handed out, and both have to be kept in step. Display names come from expanding
// the tokens of the stored name, where links to other runs recurse with a shared set of ids that
// stops cycles. The name template comes from the store or, on first use, from the host's
// preferences. cacheOverwriteRun() turns the overwrite run into the prior one and retires the run
// that was prior before.
const char16_t* const kDefaultRunNameTemplate = u"Run <run_index>: <model_name>";
const char* const kPreferenceFunction = "Pelorin.kiv.getPropertyFromPrefs";

// The run-number record of a run (0: the instance's counter).
void findRunNumberRecords(ObjectManager& manager, int runID, Refs& out) {
    // Id 0 is used by the counters of all instances, so the instance condition is what tells them
    // apart.
    appendFound(manager, strings::RunNumberByRunID,
                {equal(strings::FK_SetID, std::int32_t(runID)), equal(strings::InstanceID, instanceOf(manager))}, out);
}

void findOrderRecords(ObjectManager& manager, Refs& out) {
    appendFound(manager, strings::MinMaxOrderIndex, {equal(strings::InstanceID, instanceOf(manager))}, out);
}

void findOverwriteRecords(ObjectManager& manager, Refs& out) {
    appendFound(manager, strings::OverwriteSet, {equal(strings::InstanceID, instanceOf(manager))}, out);
}

// The run an overwrite record names; empty when it names none, or a run that
// is gone.
std::unique_ptr<ObjectRef> namedRun(ObjectRef& record) {
    std::unique_ptr<ObjectRef> run;
    record.getPropertyObject(strings::SetID, run, strings::DataSet);
    return run;
}

// Accepts both text forms of the host, a char array and a string scalar; no result, a null one or
// another type gives the fallback.
std::u16string preferenceText(const cmdrelay::FEvalResult& result, const std::u16string& fallback) {
    if (result.empty() || !result.front()) return fallback;
    const hxArray* value = result.front().get();
    if (hxIsChar(value)) return harray::to_u16string(value);
    if (pnsvIsStringScalar(value)) return pnsvGetUstringFromStringScalar(value);
    return fallback;
}

// Only a logical scalar counts: a numeric 1 is not read as true but gives the fallback.
bool preferenceFlag(const cmdrelay::FEvalResult& result, bool fallback) {
    if (result.empty() || !result.front()) return fallback;
    const hxArray* value = result.front().get();
    if (hxIsLogicalScalar(value)) return hxIsLogicalScalarTrue(value);
    return fallback;
}

cmdrelay::FEvalResult readPreference(const hvm::HVMPtr& interpreter, const char16_t* name) {
    std::vector<harray::array> args;
    args.push_back(harray::create(std::u16string(name)));
    return hostcall::evaluateAndWait(interpreter, kPreferenceFunction, std::move(args), 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Run numbers

int Set::getRunNumber() const {
    Refs records;
    findRunNumberRecords(manager(), getID(), records);
    // A run without a record shows as 1, while getHighestRunNumber() gives 0 for a missing
    // counter, so the first number handed out is 0 + 1 = 1.
    return records.empty() ? 1 : records.front().getPropertyInt32(strings::RunNumber);
}

// Changes an existing record only; a run without one stays without. The counter is not raised
// here, so a number above it needs setHighestRunNumber() or recalcNextRunNumber() as well.
void Set::setRunNumber(int number) const {
    Refs records;
    findRunNumberRecords(manager(), getID(), records);
    if (!records.empty()) records.front().setPropertyInt32(strings::RunNumber, number);
}

// The counter keeps its value, so the removed number is not handed out again until the counter is
// lowered or recalculated.
void Set::removeRunNumber() {
    Refs records;
    findRunNumberRecords(manager(), getID(), records);
    if (!records.empty()) records.front().removeObject();
}

int Set::getHighestRunNumber(ObjectManager& manager) {
    Refs counters;
    findRunNumberRecords(manager, 0, counters);
    return counters.empty() ? 0 : counters.front().getPropertyInt32(strings::RunNumber);
}

namespace {

// Updates the counter or creates it on first use. It does no range check; setHighestRunNumber()
// does that before calling.
void storeCounter(ObjectManager& manager, std::int32_t number) {
    Refs counters;
    findRunNumberRecords(manager, 0, counters);
    if (!counters.empty()) {
        counters.front().setPropertyInt32(strings::RunNumber, number);
        return;
    }
    // Each PropertySpec reads through an address as the width its tag names, so the values need
    // variables of exactly 32 or 64 bits that outlive the call.
    const std::int32_t counterID = 0;
    const std::int32_t highest = number;
    const std::int64_t instanceID = instanceOf(manager);
    manager.createObject(strings::RunNumberByRunID,
                         {PropertySpec(strings::FK_SetID, &counterID, PropInt32),
                          PropertySpec(strings::RunNumber, &highest, PropInt32),
                          PropertySpec(strings::InstanceID, &instanceID, PropInt64)},
                         false);
}

}  // namespace

void Set::setHighestRunNumber(ObjectManager& manager, int number) {
    // The counter is the highest number handed out: the next run takes one more.
    if (number < 0 || number == std::numeric_limits<std::int32_t>::max()) {
        // The largest int32 is refused because the next run would need 2147483647 + 1, which does
        // not fit.
        raiseThroughFailureRoutine(msgid::kvr::InvalidData);
    }
    storeCounter(manager, number);
}

// Sets the counter to the highest number a run still holds. With runs numbered 2 and 5 and the
// counter at 9 it becomes 5, and the next run gets 6; with no runs left it becomes 0.
void Set::recalcNextRunNumber(ObjectManager& manager) {
    manager.runSafeTransaction([&manager] {
        Refs records;
        appendFound(manager, strings::RunNumberByRunID, {equal(strings::InstanceID, instanceOf(manager))},
                    records);
        std::int32_t highest = 0;
        for (ObjectRef& record : records) {
            // The counter's own row is among the records found and has to be skipped, or the
            // result could never fall below the old counter.
            if (record.getPropertyInt32(strings::FK_SetID) == 0) continue;
            highest = std::max(highest, record.getPropertyInt32(strings::RunNumber));
        }
        Refs counters;
        findRunNumberRecords(manager, 0, counters);
        // A missing counter is not created here, which reads as 0 later on.
        for (ObjectRef& counter : counters) counter.setPropertyInt32(strings::RunNumber, highest);
    });
}

void Set::decrementRunNumbers(const std::vector<int>& runIDs) {
    // Lowering the counter with nothing returned would hand out a number that
    // a run still has.
    if (runIDs.empty()) return;
    ObjectManager& manager = mainManager();
    manager.runSafeTransaction([&] {
        orq::ClassHandle records;
        std::unique_ptr<orq::ObjectUpdater> updater =
            manager.createObjectModifier(strings::RunNumberByRunID, records);
        if (records.isEmpty()) manager.requireClass(strings::RunNumberByRunID);
        const orq::PropertyHandle number = ObjectManager::requireProperty(records, strings::RunNumber);

        // One prepared query and one updater for every run: the bound
        // variables change between the runs.
        const std::int64_t instanceID = instanceOf(manager);
        // Query and updater hold the addresses of these variables. runID is read when the query
        // runs, found and record are filled by getNextResult(), and lowered is read by
        // modifyObject(), so the steps in lowerFor() must keep their order.
        std::int32_t runID = 0;
        std::int32_t found = 0;
        std::int32_t lowered = 0;
        orq::ObjectHandle record;
        std::unique_ptr<orq::Query> query = manager.createObjectQuery();
        query->addResultObject(records, &record);
        query->addResultProperty(number, &found);
        query->addConstraint(ObjectManager::requireProperty(records, strings::InstanceID), orq::MatchEqual,
                             &instanceID);
        query->addConstraint(ObjectManager::requireProperty(records, strings::FK_SetID), orq::MatchEqual, &runID);
        updater->setPropertyValueSource(number, &lowered);

        const auto lowerFor = [&](std::int32_t id) {
            runID = id;
            orq::Query::Cursor cursor = query->execute();
            while (cursor.getNextResult()) {
                lowered = runstore::steppedWithin(found, -1);
                updater->modifyObject(record);
            }
        };
        // With run 7 numbered 3, run 9 numbered 4 and the counter at 4, the list {7, 9} gives 2, 3
        // and a counter of 3. The counter goes down by one however long the list is, and an id
        // listed twice is lowered twice.
        for (const int id : runIDs) lowerFor(id);
        lowerFor(0);
    });
}

// Moves a stored run into the main manager's current instance and gives it the next free number.
// It is all one transaction, so the run's instance, its number and the counter change together.
void Set::showSwiftboltRunAtStart(int runID) {
    ObjectManager& manager = mainManager();
    manager.runSafeTransaction([&] {
        bool found = false;
        std::unique_ptr<ObjectRef> row = manager.findObject(runID, strings::DataSet, found);
        // Checked before anything is written, so a wrong id changes nothing.
        if (!found || !row) raiseThroughFailureRoutine(msgid::kvr::NoSuchRun);
        // The run object takes over the row, so row is empty from here on.
        const boost::shared_ptr<Set> run = getSetFromObjRef(std::move(row));
        // Read before setInstanceID() overwrites it: the active simulation records are still filed
        // under the old instance and are found by this id.
        const std::int64_t oldInstanceID = run->run().getPropertyInt64(strings::InstanceID);
        const std::int64_t instanceID = instanceOf(manager);
        run->setInstanceID(instanceID);
        cacheRunID(runID, run->getSimMode());

        // With the counter at 4 the run becomes number 5, and storeCounter() then records 5 so
        // that the next run does not get the same number.
        const std::int32_t number = runstore::steppedWithin(getHighestRunNumber(manager), 1);
        const std::int32_t id = runID;
        manager.createObject(strings::RunNumberByRunID,
                             {PropertySpec(strings::FK_SetID, &id, PropInt32),
                              PropertySpec(strings::RunNumber, &number, PropInt32),
                              PropertySpec(strings::InstanceID, &instanceID, PropInt64)},
                             false);
        storeCounter(manager, number);
        run->updateActiveSimulationAfterImport(oldInstanceID);
        run->setOrderIndex(0);
    });
}

// Only records that are both of the old instance and linked to this run move over; those of other
// runs stay with the old instance.
void Set::updateActiveSimulationAfterImport(std::int64_t oldInstanceID) const {
    Refs records;
    appendFound(manager(), strings::ActiveSimulation, {equal(strings::InstanceID, oldInstanceID)}, records,
                {ObjectConstraint(strings::RunID, &run())});
    const std::int64_t instanceID = instanceOf(manager());
    for (ObjectRef& record : records) record.setPropertyInt64(strings::InstanceID, instanceID);
}

// ---------------------------------------------------------------------------
// Names and the run-name template

std::u16string Set::getRunDisplayName() const {
    std::set<int> path;
    return displayName(path);
}

// Shows the name of the run with the given id; this run lends only its manager. An id of 0 or one
// that is not found gives empty text.
std::u16string Set::getSetDisplayName(int runID) const {
    std::set<int> path;
    return linkedRunDisplayName(runID, path);
}

// path holds the runs whose names are being expanded on the way here: a link
// back to one of them would never end, so it shows as empty text.
std::u16string Set::displayName(std::set<int>& path) const {
    const int runID = getID();
    path.insert(runID);
    const std::u16string shown = RunNameTokens::expand(getName(), [&](const RunNameTokens::Token& token) {
        // The two computed tokens tested by name must come before the general test for Computed,
        // which takes what is left as the compare-to run. A further computed token needs its own
        // test above that one.
        if (token.property == strings::RunIndex) {
            std::basic_ostringstream<char16_t> text;
            // The digits follow the global locale, so a number such as 1234 may appear with a
            // group separator.
            text.imbue(intl::facet::get_global_std_locale());
            text << getRunNumber();
            return text.str();
        }
        if (token.property == strings::BaselineRun) return linkedRunDisplayName(getBaselineSetID(), path);
        // The one computed token left is the compare-to run's name.
        if (token.kind == RunNameTokens::Computed) return linkedRunDisplayName(getCompareToSetID(), path);

        // metaData() creates the object when there is none, so showing a name can write to the
        // store.
        ObjectRef& source = token.inMetaData ? metaData() : run();
        if (token.kind == RunNameTokens::UStringProperty) return source.getPropertyUString(token.property);
        orq::Value value;
        source.getProperty(token.property, value);
        if (token.kind == RunNameTokens::StringProperty) return intl::to_ustring(boost::get<std::string>(value));
        // A kind that matched none of the tests above is taken for a date held as a double;
        // another stored type makes boost::get throw.
        return intl::to_ustring(formatRunDateString(boost::get<double>(value)));
    });
    // Only runs still being expanded may stay on the path. Without this, a name that links to run
    // 3 both as baseline and as compare-to run would show the second link empty.
    path.erase(runID);
    return shown;
}

std::u16string Set::linkedRunDisplayName(int runID, std::set<int>& path) const {
    // If run 1 has baseline 2 and run 2 has baseline 1, expanding run 1 reaches run 2 with the
    // path {1, 2}, and the link back to 1 ends here as empty text.
    if (runID == 0 || path.count(runID) != 0) return std::u16string();
    boost::shared_ptr<Set> linked;
    if (!lookupSet(runID, linked, manager())) return std::u16string();
    return linked->displayName(path);
}

std::u16string Set::getRunNameTemplate(ObjectManager& manager) {
    Refs templates;
    appendFound(manager, strings::RunNameTemplate, {}, templates);
    if (!templates.empty()) return templates.front().getPropertyUString(strings::Template);
    // The preferences are asked only while the store holds no template. The answer is stored at
    // once, so later changes to the preferences do not affect this store.
    const std::pair<std::u16string, bool> initial = getDefaultRunNameTemplateAndShowAtTopFlagFromPrefs();
    initializeDefaultRunNameTemplateAndShowAtTopFlag(initial.first, initial.second, manager);
    return initial.first;
}

// Templates are searched without an instance condition, so the change applies to all instances
// that share the store.
void Set::setRunNameTemplate(const std::u16string& nameTemplate, ObjectManager& manager) {
    Refs templates;
    appendFound(manager, strings::RunNameTemplate, {}, templates);
    if (templates.empty()) {
        templates.push_back(manager.createObject(strings::RunNameTemplate, false).release());
    }
    templates.front().setPropertyUString(strings::Template, nameTemplate);
}

// Passing false skips the preferences: the built-in template is restored, not the user's preferred
// one.
void Set::restoreRunNameTemplate(ObjectManager& manager) {
    setRunNameTemplate(readRunNameTemplatePreferences(false, nullptr), manager);
}

std::pair<std::u16string, bool> Set::getDefaultRunNameTemplateAndShowAtTopFlagFromPrefs() {
    bool showAtTop = false;
    std::u16string nameTemplate = readRunNameTemplatePreferences(true, &showAtTop);
    return {nameTemplate, showAtTop};
}

void Set::initializeDefaultRunNameTemplateAndShowAtTopFlag(const std::u16string& nameTemplate, bool showAtTop,
                                                           ObjectManager& manager) {
    Refs templates;
    appendFound(manager, strings::RunNameTemplate, {}, templates);
    // An existing template wins, and the show-at-top flag is then left alone too.
    if (!templates.empty()) return;
    manager.createObject(strings::RunNameTemplate, {PropertySpec(strings::Template, &nameTemplate, PropUString)},
                         false);
    Refs orderRecords;
    findOrderRecords(manager, orderRecords);
    // The flag is stored only when the instance has exactly one order record; with none or several
    // it is dropped.
    if (orderRecords.size() == 1) orderRecords.front().setPropertyInt32(strings::ShowAtTop, showAtTop ? 1 : 0);
}

// The defaults are set first, so each early return gives usable values. showAtTop may be null when
// the caller wants the template only.
std::u16string Set::readRunNameTemplatePreferences(bool readPreferences, bool* showAtTop) {
    std::u16string nameTemplate = kDefaultRunNameTemplate;
    if (showAtTop != nullptr) *showAtTop = false;
    if (!readPreferences) return nameTemplate;
    const hvm::HVMPtr interpreter = hostcall::currentInterpreter();
    if (!interpreter) return nameTemplate;
    try {
        // Other threads' transactions wait while this one needs the host.
        TransactionWithHVMGuard guard;
        nameTemplate = preferenceText(readPreference(interpreter, u"runNameTemplate"), nameTemplate);
        if (showAtTop != nullptr) *showAtTop = preferenceFlag(readPreference(interpreter, u"showRunAtTop"), false);
    } catch (...) {
        // A failing host call must not stop a run from being named. If the template was read and
        // the flag then failed, the template is kept and the flag stays false.
        hostcall::discardCurrentException();
    }
    return nameTemplate;
}

bool Set::getAppendRunToTop(ObjectManager& manager) {
    Refs orderRecords;
    findOrderRecords(manager, orderRecords);
    return !orderRecords.empty() && orderRecords.front().getPropertyInt32(strings::ShowAtTop) != 0;
}

// ---------------------------------------------------------------------------
// The overwrite run

bool Set::getOverWrite() const {
    Refs records;
    findOverwriteRecords(manager(), records);
    // Several records would leave open which run is meant, so they count as none.
    if (records.size() != 1) return false;
    const std::unique_ptr<ObjectRef> named = namedRun(records.front());
    return named && named->getObjectID() == getID();
}

int Set::getOverWriteSetID(ObjectManager& manager) {
    Refs records;
    findOverwriteRecords(manager, records);
    if (records.size() != 1) return 0;
    const std::unique_ptr<ObjectRef> named = namedRun(records.front());
    return named ? named->getObjectID() : 0;
}

void Set::setOverWrite(bool overwrite) {
    ObjectManager& objMgr = manager();
    bool exists = false;
    objMgr.findObject(getID(), strings::DataSet, exists);
    // A run that is gone can be no overwrite run; nothing is written for it.
    if (!exists) raiseThroughFailureRoutine(msgid::kvr::NoSuchRun);

    Refs records;
    findOverwriteRecords(objMgr, records);
    if (records.empty()) {
        // Clearing a mark that does not exist is no error and creates no record.
        if (!overwrite) return;
        records.push_back(objMgr.createObject(strings::OverwriteSet, false).release());
        // findOverwriteRecords() filters by instance, so without this the new record would not be
        // found again.
        records.front().setPropertyInt64(strings::InstanceID, instanceOf(objMgr));
    }
    ObjectRef& record = records.front();
    if (overwrite) {
        // The one record is pointed at this run, which takes the mark from the run that had it
        // before.
        record.setPropertyObject(strings::SetID, run());
        return;
    }
    const std::unique_ptr<ObjectRef> named = namedRun(record);
    // A run may clear only its own mark; when the record names another run it stays.
    if (named && named->getObjectID() == getID()) record.removeObject();
}

boost::shared_ptr<Set> Set::getPriorOverwriteRun(ObjectManager& manager) {
    Refs runs;
    appendFound(manager, strings::DataSet,
                {equal(strings::PriorOverwrittenRun, std::int32_t(1)), equal(strings::InstanceID, instanceOf(manager))},
                runs);
    if (runs.empty()) return boost::shared_ptr<Set>();
    return boost::shared_ptr<Set>(new Set(std::unique_ptr<ObjectRef>(runs.release(runs.begin()).release())));
}

// Returns the id of the run that has just become the prior one, or 0. With prior run 4 and a
// record naming run 7, run 4 is marked for the purge and run 7 becomes prior, giving 7. Run 4 is
// retired even when no overwrite record follows.
int Set::cacheOverwriteRun(ObjectManager& manager) {
    // Looked up before the new run gets its flag, since the search goes by that same flag and
    // could otherwise find the new run.
    const boost::shared_ptr<Set> prior = getPriorOverwriteRun(manager);
    if (prior) {
        prior->run().setPropertyInt32(strings::MarkedForDelete, 1);
        // Once the flag is cleared, the next search for a prior run passes over this one, and the
        // purge finds it by MarkedForDelete alone.
        prior->run().setPropertyInt32(strings::PriorOverwrittenRun, 0);
        eraseCachedRunID(prior->getID());
    }
    Refs records;
    findOverwriteRecords(manager, records);
    if (records.empty()) return 0;
    const std::unique_ptr<ObjectRef> named = namedRun(records.front());
    if (!named) return 0;
    named->setPropertyInt32(strings::Visible, 1);
    named->setPropertyInt32(strings::PriorOverwrittenRun, 1);
    return named->getObjectID();
}

}  // namespace kiv
