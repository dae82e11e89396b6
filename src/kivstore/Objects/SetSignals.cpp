// The signals of runs: lists and counts by query type, by name and domain,
// and the checked signals of the visible runs.
#include "kivstore/Objects/Set.hpp"

#include <orq/AnyOfCondition.hpp>
#include <orq/Query.hpp>
#include <pndiag/util/diagnostics.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/SignalQueryRules.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

using runstore::appendFound;
using runstore::instanceOf;
using runstore::Refs;
using runstore::equal;

namespace {

// A run that can't be looked up counts as not supporting composites, so callers then keep its
// imaginary-part rows instead of dropping them.
bool runSupportsCompositeComplex(ObjectManager& manager, int runID) {
    boost::shared_ptr<Set> run;
    return Set::lookupSet(runID, run, manager) && run->getSupportsCompositeComplex();
}

// The conditions a query type puts on a "Signal" row, after the run's own.
// Lists and counts both take them from here.
std::vector<FindConstraint> ruleConditions(const SignalQueryRules::Rule& rule) {
    // The conditions come back as data rather than going straight onto a query, because
    // getAllSignals hands them to appendFound while countSignals puts them on an orq query. A
    // condition added here reaches both; the data-owner and imaginary-part tests are not included
    // and are applied by the callers.
    std::vector<FindConstraint> conditions;
    if (rule.leavesOutHidden) conditions.push_back(equal(strings::HideInKIV, std::int32_t(0)));
    for (const SignalQueryRules::Condition& c : rule.conditions) {
        conditions.push_back(FindConstraint(c.property, c.value, c.relation));
    }
    return conditions;
}

// Kept out of ruleConditions because it depends on the run as well as on the query type: it
// applies only where the run supports composite complex signals.
FindConstraint notImaginaryPart() { return equal(strings::IsImagPartOfComplex, std::int32_t(0)); }

// The slot names which object in a joined query the properties belong to; cls must be the class
// bound to that slot, since the property handles are resolved against it.
void addConditions(orq::Query& query, const orq::ClassHandle& cls, const std::vector<FindConstraint>& conditions,
                   int slot) {
    for (const FindConstraint& c : conditions) {
        // FindConstraint holds property, value, relation, while the query wants the relation
        // before the value, hence the element order 0, 2, 1.
        query.addConstraintLegacy(ObjectManager::requireProperty(cls, std::get<0>(c)), std::get<2>(c), std::get<1>(c),
                                  slot);
    }
}

// A signal that holds its own samples names itself as their holder.
void addOwnsItsData(orq::Query& query, const orq::ClassHandle& signals) {
    // Both ends of the link are slot 0, so the row referred to must be the very row being tested.
    // A second slot here would instead accept a signal that points at any other signal.
    query.addSubObjectConstraint(ObjectManager::requireProperty(signals, strings::IdOfSignalWhoHasMyData), signals, 0,
                                 0);
}

// The query must carry all its constraints before this call, as it is executed here. A cursor that
// yields no row gives 0.
std::int64_t countOf(orq::Query& query) {
    std::int64_t count = 0;
    query.addResultCount(&count);
    orq::Query::Cursor cursor = query.execute();
    return cursor.getNextResult() ? count : 0;
}

// Runs the query and appends its "Signal" objects, id 0 left out.
void appendSignals(ObjectManager& manager, orq::Query& query, const orq::ClassHandle& signals, Refs& out) {
    // One handle is bound to the query and refilled on each step of the cursor, so every hit gets
    // its own ObjectRef before the next step. Results go after whatever out already holds, in no
    // requested order.
    orq::ObjectHandle signal;
    query.addResultObject(signals, &signal, 0);
    orq::Query::Cursor cursor = query.execute();
    while (cursor.getNextResult()) {
        if (signal.getID() != 0) out.push_back(new ObjectRef(signal, signals, strings::Signal, manager));
    }
}

// A positive runID counts one run and takes a single query. Zero or a negative runID counts across
// runs and may need a second query, because whether imaginary parts are left out then differs from
// run to run.
int countSignals(ObjectManager& manager, Set::SignalQueryType type, int runID) {
    const SignalQueryRules::Rule& rule = SignalQueryRules::rule(type);
    const orq::ClassHandle signals = manager.requireClass(strings::Signal);
    const std::vector<FindConstraint> conditions = ruleConditions(rule);

    // Shared by the total and by the query for the rows to subtract. Both must filter alike: a
    // condition present in only one of them would take off rows that were never counted, or leave
    // some in.
    const auto prepare = [&](orq::Query& query) {
        // A run's count is exactly what its list holds; over all runs, the
        // signals of this instance.
        if (runID > 0) {
            query.addConstraintLegacy(ObjectManager::requireProperty(signals, strings::FK_SetID), orq::MatchEqual,
                                      std::int32_t(runID), 0);
        } else {
            query.addConstraintLegacy(ObjectManager::requireProperty(signals, strings::InstanceID), orq::MatchEqual,
                                      instanceOf(manager), 0);
        }
        if (rule.dataOwners) addOwnsItsData(query, signals);
        addConditions(query, signals, conditions, 0);
    };

    std::unique_ptr<orq::Query> query = manager.createObjectQuery();
    prepare(*query);
    if (runID > 0) {
        // With a single run the composite question has one answer, so the extra condition goes on
        // the same query and nothing has to be subtracted.
        if (rule.leavesOutImaginaryParts && runSupportsCompositeComplex(manager, runID)) {
            addConditions(*query, signals, {notImaginaryPart()}, 0);
        }
        return static_cast<int>(countOf(*query));
    }

    // This total still includes imaginary-part rows. With 10 matching rows, 3 of them imaginary
    // parts in composite runs, the result is 10 - 3 = 7; imaginary parts in other runs stay
    // counted.
    std::int64_t count = countOf(*query);
    if (rule.leavesOutImaginaryParts) {
        // Less the imaginary-part rows of the runs that list a complex signal
        // once: those of kiv and ondulon, and those that say they support it.
        const orq::ClassHandle runs = manager.requireClass(strings::DataSet);
        std::unique_ptr<orq::Query> parts = manager.createObjectQuery();
        prepare(*parts);
        parts->addConstraintLegacy(ObjectManager::requireProperty(signals, strings::IsImagPartOfComplex),
                                   orq::MatchNotEqual, std::int32_t(0), 0);
        // Brings the owning run in as slot 1, since the application and the composite flag are
        // properties of the run and not of the signal.
        parts->addSubObjectConstraint(ObjectManager::requireProperty(signals, strings::FK_SetID), runs, 0, 1);
        // The three alternatives form one either-or condition, so a run that meets two of them,
        // say a kiv run that also has the flag set, still has its rows taken off once.
        orq::AnyOfCondition composite;
        const orq::PropertyHandle application = ObjectManager::requireProperty(runs, strings::Application);
        composite.addConstraintLegacy(application, orq::MatchEqual, std::int32_t(Set::kiv), 1);
        composite.addConstraintLegacy(application, orq::MatchEqual, std::int32_t(Set::ondulon), 1);
        composite.addConstraintLegacy(ObjectManager::requireProperty(runs, strings::SupportsCompositeComplex),
                                      orq::MatchNotEqual, std::int32_t(0), 1);
        parts->addConstraint(composite);
        count -= countOf(*parts);
    }
    return static_cast<int>(count);
}

// The body shared by the two name searches; a null domain searches them all.
void signalsByName(ObjectManager& manager, const std::u16string& name, const std::string* domain, int runID,
                   Refs& out) {
    const orq::ClassHandle signals = manager.requireClass(strings::Signal);
    const orq::ClassHandle sources = manager.requireClass(strings::SignalSource);
    const orq::PropertyHandle sourceName = ObjectManager::requireProperty(sources, strings::Name);
    // Slot 0 is the signal and slot 1 its source, which carries the name. Both searches below
    // start from this, so they agree on run and domain.
    const auto runAndDomain = [&](orq::Query& query) {
        query.addSubObjectConstraint(ObjectManager::requireProperty(signals, strings::SignalSourceID), sources, 0, 1);
        // The run id is matched exactly; unlike in countSignals, zero does not mean all runs here.
        query.addConstraintLegacy(ObjectManager::requireProperty(signals, strings::FK_SetID), orq::MatchEqual,
                                  std::int32_t(runID), 0);
        if (domain != nullptr) {
            query.addConstraintLegacy(ObjectManager::requireProperty(signals, strings::DomainType), orq::MatchEqual,
                                      *domain, 0);
        }
    };

    std::unique_ptr<orq::Query> byName = manager.createObjectQuery();
    runAndDomain(*byName);
    orq::AnyOfCondition named;
    named.addConstraintLegacy(sourceName, orq::MatchEqual, name, 1);
    // An empty name is compared with the source name only. Comparing it with the leaf name too
    // would also bring in signals whose leaf name is simply empty.
    if (!name.empty()) {
        named.addConstraintLegacy(ObjectManager::requireProperty(signals, strings::LeafBusSignal), orq::MatchEqual,
                                  name, 0);
    }
    byName->addConstraint(named);
    appendSignals(manager, *byName, signals, out);

    // "p.q.r" also finds the signal r whose block path is p/q.
    if (!out.empty() || name.empty()) return;
    const std::u16string::size_type dot = name.rfind(u'.');
    // Without a dot, or with one at either end as in ".r" or "p.", there is no block path or no
    // signal name to search for.
    if (dot == std::u16string::npos || dot == 0 || dot + 1 == name.size()) return;
    // The split is at the last dot: "p.q.r" gives prefix "p.q", turned into "p/q" below, and
    // suffix "r". A name with one dot, "p.r", gives "p" and "r".
    std::u16string prefix = name.substr(0, dot);
    const std::u16string suffix = name.substr(dot + 1);
    for (char16_t& c : prefix) {
        if (c == u'.') c = u'/';
    }
    const orq::ClassHandle blockPaths = manager.requireClass(strings::BlockPath);
    std::unique_ptr<orq::Query> byPath = manager.createObjectQuery();
    runAndDomain(*byPath);
    // The block path is slot 2 and points at the same source, slot 1, as the signal does. That
    // shared slot ties path and signal together; here the suffix is compared with the source name
    // alone, not the leaf name.
    byPath->addSubObjectConstraint(ObjectManager::requireProperty(blockPaths, strings::SignalSourceID), sources, 2, 1);
    byPath->addConstraintLegacy(sourceName, orq::MatchEqual, suffix, 1);
    byPath->addConstraintLegacy(ObjectManager::requireProperty(blockPaths, strings::BlockPath), orq::MatchEqual, prefix,
                                2);
    appendSignals(manager, *byPath, signals, out);
}

void runSignalsByName(ObjectManager& manager, const std::u16string& name, const std::string* domain, int runID,
                      Refs& out) {
    // Both the name search and its fallback run inside one transaction, so they look at the same
    // state of the store.
    manager.runSafeTransaction([&] { signalsByName(manager, name, domain, runID, out); });
}

}  // namespace

// Opens no transaction in its own body, unlike getNumberOfSignals and the name searches.
void Set::getAllSignals(ObjectManager* manager, SignalQueryType type, int runID, Refs& out) {
    if (manager == nullptr) raiseThroughFailureRoutine(msgid::kvr::InternalError);
    const SignalQueryRules::Rule& rule = SignalQueryRules::rule(type);
    if (rule.dataOwners) {
        const orq::ClassHandle signals = manager->requireClass(strings::Signal);
        std::unique_ptr<orq::Query> query = manager->createObjectQuery();
        addOwnsItsData(*query, signals);
        appendSignals(*manager, *query, signals, out);
        return;
    }
    std::vector<FindConstraint> conditions = {equal(strings::FK_SetID, std::int32_t(runID))};
    // The temporary vector lives until the loop ends, so its elements can be moved out. The run
    // condition stays first and the rule's follow.
    for (FindConstraint& c : ruleConditions(rule)) conditions.push_back(std::move(c));
    if (rule.leavesOutImaginaryParts && runSupportsCompositeComplex(*manager, runID)) {
        conditions.push_back(notImaginaryPart());
    }
    // The rows are requested by ascending OrderIndex, so a run's list comes in its stored order.
    appendFound(*manager, strings::Signal, conditions, out, {}, strings::OrderIndex, orq::Query::Ascending);
}

void Set::getAllSignals(SignalQueryType type, Refs& out) const { getAllSignals(&manager(), type, getID(), out); }

int Set::getNumberOfSignals(ObjectManager& manager, SignalQueryType type, int runID) {
    int count = 0;
    manager.runSafeTransaction([&] { count = countSignals(manager, type, runID); });
    return count;
}

int Set::getNumberOfSignals(SignalQueryType type) const { return getNumberOfSignals(manager(), type, getID()); }

// Hidden signals are left out, but imaginary parts are kept whatever the run supports, so the size
// can differ from a count by query type.
std::vector<int> Set::getAllSignalIDsByDomain(ObjectManager& manager, int runID, const std::string& domain) {
    std::vector<int> ids;
    manager.runSafeTransaction([&] {
        Refs signals;
        appendFound(manager, strings::Signal,
                    {equal(strings::FK_SetID, std::int32_t(runID)), equal(strings::DomainType, domain),
                     equal(strings::HideInKIV, std::int32_t(0))},
                    signals);
        // Only the ids leave the transaction; the object references are dropped with the local
        // list. Id 0 is skipped, as in appendSignals.
        for (ObjectRef& signal : signals) {
            if (signal.getObjectID() != 0) ids.push_back(signal.getObjectID());
        }
    });
    return ids;
}

void Set::getAllSignalsByName(ObjectManager& manager, const std::u16string& name, int runID, Refs& out) {
    runSignalsByName(manager, name, nullptr, runID, out);
}

// The domain goes on as a pointer to the caller's string, which is used only during this call. An
// empty domain is therefore still a filter, not a search of every domain.
void Set::getSignalsByNameAndDomain(ObjectManager& manager, const std::u16string& name, const std::string& domain,
                                    int runID, Refs& out) {
    runSignalsByName(manager, name, &domain, runID, out);
}

void Set::getAllCheckedSignalsInVisibleRuns(ObjectManager& manager, Refs& out) {
    manager.runSafeTransaction([&] {
        const orq::ClassHandle signals = manager.requireClass(strings::Signal);
        const orq::ClassHandle runs = manager.requireClass(strings::DataSet);
        std::unique_ptr<orq::Query> query = manager.createObjectQuery();
        // The instance is a property of the run, so it is tested on slot 1, while the checked and
        // hidden marks are tested on the signal in slot 0.
        query->addSubObjectConstraint(ObjectManager::requireProperty(signals, strings::FK_SetID), runs, 0, 1);
        query->addConstraintLegacy(ObjectManager::requireProperty(runs, strings::InstanceID), orq::MatchEqual,
                                   instanceOf(manager), 1);
        query->addConstraintLegacy(ObjectManager::requireProperty(runs, strings::Visible), orq::MatchEqual,
                                   std::int32_t(0), 1);
        // Any value other than zero counts as checked, and the comparison value is 64-bit, unlike
        // the 32-bit flags around it.
        query->addConstraintLegacy(ObjectManager::requireProperty(signals, strings::Checked), orq::MatchNotEqual,
                                   std::int64_t(0), 0);
        query->addConstraintLegacy(ObjectManager::requireProperty(signals, strings::HideInKIV), orq::MatchEqual,
                                   std::int32_t(0), 0);
        appendSignals(manager, *query, signals, out);
    });
}

}  // namespace kiv
