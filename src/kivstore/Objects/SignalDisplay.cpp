// How the inspector draws a signal: the text tables of line styles and
// markers, the queries over checked and visible signals, and the forwards of
// the display settings.
#include "kivstore/Objects/Signal.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include <orq/ClassHandle.hpp>
#include <orq/Query.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalImplDetail.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

// A text's position in each table is its enum's numeric value, because the conversions below cast
// between index and enum directly. Reordering or inserting entries would change what already
// stored numbers mean; ":" for example is line style 2.
const std::array<const char*, 4> kLineStyleTexts = {"-", "--", ":", "-."};
const std::array<const char*, 14> kMarkerTexts = {"none", "+", "o", "*", ".", "x", "s",
                                                  "d",    "^", "v", ">", "<", "p", "h"};

// The index of text in the table; 0 (the first entry) when it is not there.
template <std::size_t N>
std::int32_t indexOfText(const std::array<const char*, N>& table, const std::string& text) {
    // The comparison is exact and case-sensitive, so "-" never matches "--" and "O" does not match
    // "o".
    for (std::size_t i = 0; i < N; ++i) {
        if (text == table[i]) return static_cast<std::int32_t>(i);
    }
    // Unknown text cannot be told from the first entry by the result, so a caller that must reject
    // bad input has to check it beforehand.
    return 0;
}

// The reverse of indexOfText. Any index outside the table, negative or too large, gives the first
// entry; index 4 in the four line styles gives "-", and -1 gives the same.
template <std::size_t N>
std::string textOfIndex(const std::array<const char*, N>& table, std::int32_t index) {
    if (index < 0 || static_cast<std::size_t>(index) >= N) return table[0];
    return table[static_cast<std::size_t>(index)];
}

// A query over Signal rows (slot 0) joined to their run (slot 1).
std::unique_ptr<orq::Query> signalsWithRun(ObjectManager& manager, orq::ClassHandle& signals,
                                           orq::ClassHandle& runs) {
    // Both handles are output parameters: callers need them afterwards to name properties in
    // further constraints and results. The slot numbers 0 and 1 fixed by the join below must be
    // repeated in each of those calls.
    signals = manager.requireClass(strings::Signal);
    runs = manager.requireClass(strings::DataSet);
    std::unique_ptr<orq::Query> query = manager.createObjectQuery();
    query->addSubObjectConstraint(ObjectManager::requireProperty(signals, strings::FK_SetID), runs, 0, 1);
    return query;
}

// The property is looked up on the given class, so cls and slot have to agree: signals go with
// slot 0 and runs with slot 1.
void addCondition(orq::Query& query, const orq::ClassHandle& cls, const std::string& property,
                  orq::MatchRelation relation, const orq::ConstValue& value, int slot) {
    query.addConstraintLegacy(ObjectManager::requireProperty(cls, property), relation, value, slot);
}

// The run is shown and not marked for delete, and belongs to this instance.
void addVisibleRunOfInstance(orq::Query& query, const orq::ClassHandle& runs, ObjectManager& manager) {
    addCondition(query, runs, strings::Visible, orq::MatchEqual, std::int32_t(0), 1);
    addCondition(query, runs, strings::MarkedForDelete, orq::MatchEqual, std::int32_t(0), 1);
    addCondition(query, runs, strings::InstanceID, orq::MatchEqual,
                 static_cast<std::int64_t>(manager.getInstanceID()), 1);
}

}  // namespace

std::string Signal::getLineStyleFromEnum(LineStyle style) { return textOfIndex(kLineStyleTexts, style); }

// Converting to the enum and back does not always restore the text: anything not in the table
// becomes 0, which reads back as "-".
Signal::LineStyle Signal::getEnumFromLineStyle(const std::string& text) {
    return static_cast<LineStyle>(indexOfText(kLineStyleTexts, text));
}

std::string Signal::getMarkerFromEnum(Marker marker) { return textOfIndex(kMarkerTexts, marker); }

// As with line styles, unknown text falls back to the first entry, which here is "none".
Signal::Marker Signal::getEnumFromMarker(const std::string& text) {
    return static_cast<Marker>(indexOfText(kMarkerTexts, text));
}

// Results are appended to out, which is not cleared first. Unlike the other two queries here, this
// one does not look at the run's Visible property, and it matches the instance on the signal row
// instead of the run row.
void Signal::getAllCheckedSignals(ObjectManager& manager, boost::ptr_vector<ObjectRef>& out,
                                  const std::string& application) {
    manager.runSafeTransaction([&] {
        orq::ClassHandle signals;
        orq::ClassHandle runs;
        std::unique_ptr<orq::Query> query = signalsWithRun(manager, signals, runs);
        addCondition(*query, signals, strings::InstanceID, orq::MatchEqual,
                     static_cast<std::int64_t>(manager.getInstanceID()), 0);
        // Checked holds a mask of plots rather than a flag, so any non-zero value means the signal
        // is checked in some plot.
        addCondition(*query, signals, strings::Checked, orq::MatchNotEqual, std::int64_t(0), 0);
        addCondition(*query, runs, strings::MarkedForDelete, orq::MatchEqual, std::int32_t(0), 1);
        addCondition(*query, runs, strings::PriorOverwrittenRun, orq::MatchEqual, std::int32_t(0), 1);
        // An empty application adds no condition, so the signals of runs of any application are
        // returned.
        if (!application.empty()) {
            const Set::Application app = Set::getAppFromString(application, Set::kiv);
            if (app == Set::AllKIV) {
                // Every run of the inspector's kinds: all but the other tools'.
                for (const Set::Application other : {Set::QTRRun, Set::QTRComparisonRun, Set::CustomApp, Set::ondulon}) {
                    // The conditions add up, so a run must differ from all four values to stay in
                    // the result. A new application kind would count as the inspector's own until
                    // it is listed here.
                    addCondition(*query, runs, strings::Application, orq::MatchNotEqual, std::int32_t(other), 1);
                }
            } else {
                addCondition(*query, runs, strings::Application, orq::MatchEqual, std::int32_t(app), 1);
            }
        }
        orq::ObjectHandle signal;
        query->addResultObject(signals, &signal, 0);
        // The handle is bound to the query by address and takes a new value with each row, so an
        // ObjectRef has to be built from it before the cursor moves on. The ptr_vector owns the
        // objects pushed into it.
        orq::Query::Cursor cursor = query->execute();
        while (cursor.getNextResult()) out.push_back(new ObjectRef(signal, signals, strings::Signal, manager));
    });
}

// Works in two stages: the query narrows the rows to checked signals of visible runs, then the
// loop keeps those whose mask includes the requested plot. Matching ids are appended to whatever
// ids already holds.
void Signal::getCheckedSignalsInPlot(std::vector<int>& ids, std::uint8_t plot, int application,
                                     ObjectManager& manager) {
    manager.runSafeTransaction([&] {
        orq::ClassHandle signals;
        orq::ClassHandle runs;
        std::unique_ptr<orq::Query> query = signalsWithRun(manager, signals, runs);
        addCondition(*query, signals, strings::Checked, orq::MatchNotEqual, std::int64_t(0), 0);
        addVisibleRunOfInstance(*query, runs, manager);
        // AllApplications leaves the application unfiltered. AllKIV is narrower here than in
        // getAllCheckedSignals, which accepts every run outside four excluded kinds, so the two
        // can give different sets for the same application.
        if (application != Set::AllApplications) {
            // Here AllKIV stands for the inspector's own runs only.
            const std::int32_t app = application == Set::AllKIV ? Set::kiv : application;
            addCondition(*query, runs, strings::Application, orq::MatchEqual, app, 1);
        }
        orq::ObjectHandle signal;
        std::int64_t mask = 0;
        query->addResultObject(signals, &signal, 0);
        query->addResultProperty(ObjectManager::requireProperty(signals, strings::Checked), &mask, 0);
        orq::Query::Cursor cursor = query->execute();
        while (cursor.getNextResult()) {
            // The query can only test the mask against zero, so the single plot is picked out
            // here. A signal checked in plots 1 and 3 passes the query for plot 2 as well, and is
            // dropped at this point.
            const std::vector<std::uint8_t> plots = getPlotIndicesFromInt(mask);
            if (std::find(plots.begin(), plots.end(), plot) != plots.end()) ids.push_back(signal.getID());
        }
    });
}

void Signal::getVisibleSignals(std::map<int, boost::shared_ptr<Signal>>& out, const int& queryType,
                               ObjectManager& manager) {
    orq::ClassHandle signals;
    orq::ClassHandle runs;
    std::unique_ptr<orq::Query> query = signalsWithRun(manager, signals, runs);
    // A parent of 0 marks a top-level signal, and HasChildren of 0 below marks a leaf. With any
    // other query type neither condition is added and signals of every level are returned.
    if (queryType == Set::TopQuery) addCondition(*query, signals, strings::FK_Parent, orq::MatchEqual, std::int32_t(0), 0);
    if (queryType == Set::LeafQuery) {
        addCondition(*query, signals, strings::HasChildren, orq::MatchEqual, std::int32_t(0), 0);
    }
    addVisibleRunOfInstance(*query, runs, manager);
    orq::ObjectHandle signal;
    query->addResultObject(signals, &signal, 0);
    orq::Query::Cursor cursor = query->execute();
    while (cursor.getNextResult()) {
        // Keyed by signal id, so an entry already in the map for the same id is replaced while
        // unrelated entries stay.
        out[signal.getID()] =
            signaldetail::plainSignal(std::make_unique<ObjectRef>(signal, signals, strings::Signal, manager));
    }
}

void Signal::setLineStyle(const LineStyle* style) { m_pImpl->setLineStyle(style); }
Signal::LineStyle Signal::getLineStyle() const { return m_pImpl->getLineStyle(); }
void Signal::setLineWidth(int width) { m_pImpl->setLineWidth(width); }
int Signal::getLineWidth() const { return m_pImpl->getLineWidth(); }
void Signal::setMarker(Marker marker) { m_pImpl->setMarker(marker); }
Signal::Marker Signal::getMarker() const { return m_pImpl->getMarker(); }
void Signal::setInterpMethod(const std::string& method) { m_pImpl->setInterpMethod(method); }
std::string Signal::getInterpMethod() const { return m_pImpl->getInterpMethod(); }
std::string Signal::getPlotAsInterpMethod() const { return m_pImpl->getPlotAsInterpMethod(); }
void Signal::setChecked(const std::vector<std::uint8_t>& plots) { m_pImpl->setChecked(plots); }
std::string Signal::getDefaultVisualType() const { return m_pImpl->getDefaultVisualType(); }
bool Signal::isVisibleInKIV() const { return m_pImpl->isVisibleInKIV(); }
bool Signal::getHideInKIV() const { return m_pImpl->getHideInKIV(); }
void Signal::setHideInKIV(const int* hide) { m_pImpl->setHideInKIV(hide); }
bool Signal::hideWhenGroupingByDataHierarchy() const { return m_pImpl->hideWhenGroupingByDataHierarchy(); }

}  // namespace kiv
