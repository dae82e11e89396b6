/*
 * Produces the texts and the property struct that describe a signal outside the store. The name
 * helpers turn dimensions into text or escape them, and the application lookups join signals to
 * their runs in one query, with the single-signal forms built on the list form. The export struct
 * gathers values from the signal's getters into one host array, which the caller then owns.
 */
#include <cstdint>
#include <hostarray/hx.hpp>
#include <memory>
#include <orq/Query.hpp>
#include <orq/Repository.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/Objects/SignalNameRules.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

// The pattern must not be empty, since an empty one is found at every position and the loop would
// not end. The one caller makes sure of this by returning early when the dimension text is empty.
void replaceAllInString(std::u16string& text, const std::u16string& pattern, const std::u16string& replacement) {
    std::size_t at = text.find(pattern);
    while (at != std::u16string::npos) {
        text.replace(at, pattern.size(), replacement);
        // Searching resumes behind the inserted text, so a replacement that contains the pattern
        // is not replaced again.
        at = text.find(pattern, at + replacement.size());
    }
}

// The new array belongs to the caller, which here passes it on to a struct field.
hxArray* int32Scalar(std::int32_t value) {
    hxArray* a = hxCreateNumericMatrix(1, 1, HX_INT32_CLASS, HX_REAL);
    *static_cast<std::int32_t*>(hxGetData(a)) = value;
    return a;
}

}  // namespace

// ---- Export texts ----

std::u16string Signal::getDimsString(const std::vector<unsigned long>& dims) {
    return namerules::dimsText(std::vector<std::uint64_t>(dims.begin(), dims.end()));
}

std::u16string Signal::getDimsString(const std::vector<int>& dims) {
    std::vector<std::uint64_t> wide;
    wide.reserve(dims.size());
    for (int d : dims) wide.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
    return namerules::dimsText(wide);
}

std::u16string Signal::getNameWithEscapedDims() const {
    std::u16string name = getName();
    // Only the dimension text is escaped, and other brackets in the name stay. If that text is
    // "(1,2)", it becomes "_1_2", so "x(1,2)" turns into "x_1_2".
    const std::u16string dims = namerules::dimsText(getChannel(false));
    if (dims.empty() || name.find(dims) == std::u16string::npos) return name;
    std::u16string escaped = dims;
    replaceAllInString(escaped, u"(", u"_");
    replaceAllInString(escaped, u",", u"_");
    replaceAllInString(escaped, u")", u"");
    replaceAllInString(name, dims, escaped);
    return name;
}

std::unordered_map<int, std::string> Signal::getAppName(const std::vector<int>& signalIds, ObjectManager& manager) {
    const orq::ClassHandle signals = manager.requireClass(strings::Signal);
    const orq::ClassHandle runs = manager.requireClass(strings::DataSet);
    orq::ObjectHandle signal;
    std::int32_t application = 0;
    std::unique_ptr<orq::Query> query = manager.createObjectQuery();
    query->addResultObject(signals, &signal);
    query->addSubObjectConstraint(ObjectManager::requireProperty(signals, strings::FK_SetID), runs, 0, 1);
    query->addResultProperty(ObjectManager::requireProperty(runs, strings::Application), &application, 1);
    // Every listed id is its own condition on the slot, so an empty list
    // covers every signal.
    orq::AnyOfCondition listed;
    for (int id : signalIds) listed.addObjectConstraint(signals, manager.getObjectRef(id, signals), 0);
    if (!signalIds.empty()) query->addConstraint(listed);
    std::unordered_map<int, std::string> names;
    orq::Query::Cursor rows = query->execute();
    while (rows.getNextResult()) {
        // Only signals that the query returns get an entry, so a requested id may be missing from
        // the map and callers have to look it up with find.
        names[signal.getID()] = Set::getStringFromApp(static_cast<Set::Application>(application));
    }
    return names;
}

// The id is wrapped in a list of one, which keeps clear of the empty list and its meaning of every
// signal. An id without a result gives an empty string.
std::string Signal::getAppName(int signalId, ObjectManager& manager) {
    const std::unordered_map<int, std::string> names = getAppName(std::vector<int>{signalId}, manager);
    auto found = names.find(signalId);
    return found == names.end() ? std::string() : found->second;
}

std::string Signal::getAppName() const { return getAppName(getID(), *getImplObjectManager()); }

hxArray* Signal::getExportProperties() const { return m_pImpl->getExportProperties(); }

hxArray* Signal::SignalImpl::getExportProperties() const {
    // The first six fields are set by number below, so their order here must match the indices 0
    // to 5. The others are set by name. The count of 13 passed to hxCreateStructArray has to
    // follow this list.
    static const char* fields[] = {
        "Name",    "PortIndex",  "BlockPath",   "Interp",     "Units",      "HasDuplicateTimes", "SSID",
        "SubPath", "DomainType", "ForEachDims", "LoggedName", "SignalName", "PropName"};
    const hxSize one[] = {1, 1};
    // Holds the struct while the getters run, so that an exception destroys it together with the
    // fields already attached. The release at the end passes ownership to the caller.
    std::unique_ptr<hxArray, void (*)(hxArray*)> out(hxCreateStructArray(2, one, 13, fields),
                                                     [](hxArray* a) { hxDestroyArray(a); });
    hxArray* s = out.get();
    hxSetFieldByNumber(s, 0, 0, hxCreateString_UTF16(getName(false)));
    hxSetFieldByNumber(s, 0, 1, int32Scalar(getPortIndex()));
    std::vector<std::u16string> path = getBlockPath();
    // For a hidden block the last path element is left out, so the exported path ends at the block
    // that contains it. The empty check must come first, as pop_back needs an element.
    if (!path.empty() && getIsHiddenBlock()) path.pop_back();
    hxArray* cells = hxCreateCellMatrix(path.size(), 1);
    // Attached before it is filled, so the struct already owns the cell array if creating a later
    // string fails.
    hxSetFieldByNumber(s, 0, 2, cells);
    for (std::size_t i = 0; i < path.size(); ++i) hxSetCell(cells, i, hxCreateString_UTF16(path[i]));
    hxSetFieldByNumber(s, 0, 3, hxCreateString(getInterpMethod()));
    hxSetFieldByNumber(s, 0, 4, hxCreateString_UTF16(getUnits()));
    hxSetFieldByNumber(s, 0, 5, int32Scalar(row().getPropertyInt32(strings::HasDuplicateTimes)));
    std::unique_ptr<ObjectRef> ssid;
    getMetaDataReference("SSIDNumber", ssid);
    // Without an SSIDNumber entry the field is still written, with 0 in place of a number.
    const bool hasSSID = ssid && !ssid->isNull();
    hxSetField(s, 0, "SSID", int32Scalar(hasSSID ? ssid->getPropertyInt32(strings::IntValue) : 0));
    hxSetField(s, 0, "SubPath", hxCreateString_UTF16(getBlockSubPath()));
    hxSetField(s, 0, "DomainType", hxCreateString(getDomainType()));
    std::vector<std::uint64_t> dims;
    // Only the parent of a for-each group exports its dimensions; for any other signal the list
    // stays empty and the field becomes a 1-by-0 int32 array.
    if (getIsForEachSignal() == FOR_EACH_PARENT) dims = getDimensions();
    hxArray* forEach = hxCreateNumericMatrix(1, dims.size(), HX_INT32_CLASS, HX_REAL);
    for (std::size_t i = 0; i < dims.size(); ++i) {
        static_cast<std::int32_t*>(hxGetData(forEach))[i] = static_cast<std::int32_t>(dims[i]);
    }
    hxSetField(s, 0, "ForEachDims", forEach);
    hxSetField(s, 0, "LoggedName", hxCreateString_UTF16(getLoggedName()));
    hxSetField(s, 0, "SignalName", hxCreateString_UTF16(getOrigSignalName()));
    hxSetField(s, 0, "PropName", hxCreateString_UTF16(getPropagatedName()));
    return out.release();
}

}  // namespace kiv
