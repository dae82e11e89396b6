/*
 * Starts, lists, reports and deletes profiling sessions held as repository objects. A session is
 * one ProfileSession row, and its measurements are ProfileData rows found through their foreign
 * key to it. The report gathers the elapsed times of those rows into two vectors, one for
 * observers and one for aggregators, then builds a struct whose hit counts and averages come from
 * the vectors. Host arrays are held by owning handles until a struct field or the caller takes
 * them over, so an exception on the way does not leak them.
 */
#include "kivstore/core/EngineProfiler.hpp"

#include <algorithm>
#include <boost/ptr_container/ptr_vector.hpp>
#include <cstdint>
#include <cstring>
#include <hostarray/harray.hpp>
#include <hostarray/hx.hpp>
#include <intl/MessageCatalog.hpp>
#include <limits>
#include <numeric>
#include <orq/Value.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <textcatalog/BaseMsgID.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

namespace {

// The fields of the profile report, in order.
enum ReportField : int {
    // These values serve as field numbers in setField, so their order must match the list in
    // reportFieldNames entry for entry.
    FieldDescription,
    FieldObserverHits,
    FieldObserverTimes,
    FieldObserverAverage,
    FieldAggregatorHits,
    FieldAggregatorTimes,
    FieldAggregatorAverage,
    FieldFlushTime,
    // Follows the last field, so it equals the number of fields, 8, and must stay last.
    kReportFieldCount
};

const std::vector<const char*>& reportFieldNames() {
    // Built once, on first use: the name constants are made at load time.
    static const std::vector<const char*> names = {strings::Description.c_str(),
                                                   strings::ObserverThreadNumHits.c_str(),
                                                   strings::ObserverThreadElapsedTimes.c_str(),
                                                   "ObserverThreadAvgTime",
                                                   strings::AggregatorThreadNumHits.c_str(),
                                                   strings::AggregatorThreadElapsedTimes.c_str(),
                                                   "AggregatorThreadAvgTime",
                                                   strings::SynchronousFlushElapsedTime.c_str()};
    return names;
}

void findSessions(ObjectManager& manager, boost::ptr_vector<ObjectRef>& found) {
    // The empty filter list sets no condition, so every session is found.
    manager.findObjects(strings::ProfileSession, {}, found);
}

void findDataOf(ObjectManager& manager, ObjectRef& session, boost::ptr_vector<ObjectRef>& found) {
    manager.findObjects(strings::ProfileData, {}, found, {ObjectConstraint(strings::FK_ProfileSession, &session)});
}

// The data objects first: none may be left referring to a removed session.
void removeSession(ObjectManager& manager, ObjectRef& session) {
    boost::ptr_vector<ObjectRef> data;
    findDataOf(manager, session, data);
    for (ObjectRef& object : data) object.removeObject();
    session.removeObject();
}

// Appends at most hits elapsed times of the blob property to times. A hit
// count and a blob that disagree give what both hold: never more than the
// blob's whole doubles, never more than the count. Returns how many.
std::size_t appendTimes(ObjectRef& data, const std::string& property, std::int32_t hits, std::vector<double>& times) {
    // This first read yields the blob's size instead of its bytes, which lets the vector be sized
    // before the data is fetched.
    orq::Value value;
    data.getProperty(property, value);
    const orq::BlobSize* blob = boost::get<orq::BlobSize>(&value);
    if (!blob || hits <= 0) return 0;

    // The read below takes its byte count as an int32. The cap is 2147483647 / 8 = 268435455
    // doubles, or 2147483640 bytes, which still fits.
    constexpr std::size_t kMaxReadable = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()) / 8;
    // With a 20-byte blob and 3 hits this is min(2, 3) = 2: the 4 odd bytes are not a whole
    // double.
    const std::size_t wanted =
        std::min({static_cast<std::size_t>(blob->size) / 8, static_cast<std::size_t>(hits), kMaxReadable});
    if (wanted == 0) return 0;
    // Earlier data objects' times sit before this index and must stay untouched; the new ones are
    // read in behind them.
    const std::size_t first = times.size();
    times.resize(first + wanted);
    std::int32_t bytesRead = 0;
    data.getProperty(property, static_cast<std::int32_t>(wanted * 8), times.data() + first, bytesRead);
    // The read may deliver less than was asked for. A negative count is taken as 0, and 12 bytes
    // count as one double.
    const std::size_t taken = std::min(wanted, static_cast<std::size_t>(std::max(bytesRead, 0)) / 8);
    // Drops the zero-filled slots the read did not fill, which would otherwise pull the average
    // down.
    times.resize(first + taken);
    return taken;
}

void setField(hxArray* report, int field, harray::array value) {
    hxSetFieldByNumber(report, 0, field, value.get());
    // The struct owns the array once it is set as a field, so the handle must let go or the array
    // would be freed twice.
    value.release();
}

harray::array timesRow(const std::vector<double>& times) {
    // One row with a column per time; with no times it is a 1-by-0 array.
    const std::size_t dims[] = {1, times.size()};
    return harray::adopt(createNumericArrayFromBytes(2, dims, "double", times.data(), times.size()));
}

// With no times this is 0/0, a NaN: there is no average of nothing.
double average(const std::vector<double>& times) {
    return std::accumulate(times.begin(), times.end(), 0.0) / static_cast<double>(times.size());
}

}  // namespace

hxArray_tag* createNumericArrayFromBytes(std::size_t ndim, const std::size_t* dims, const char* className,
                                         const void* data, std::size_t count) {
    harray::array made = harray::adopt(hxCreateNumericArray(ndim, dims, hxClassIDFromClassName(className), HX_REAL));
    // Count must not exceed the elements that dims describe, and data must hold elements of the
    // named class, since bytes are copied without conversion. With a count of 0, data is not
    // touched and may be null.
    if (count > 0) std::memcpy(hxGetData(made.get()), data, count * hxGetElementSize(made.get()));
    return made.release();
}

std::unique_ptr<ObjectRef> EngineProfiler::beginProfileSession(ObjectManager& manager,
                                                               const std::string& description) const {
    // Declared outside the lambda so that the new object's reference outlives the transaction and
    // can be returned.
    std::unique_ptr<ObjectRef> session;
    // A builder write: the gate holds the repository locks around it.
    manager.runSafeTransaction([&] {
        session = manager.createObject(strings::ProfileSession,
                                       {PropertySpec(strings::Description, &description, PropStdString)}, true);
    });
    return session;
}

std::vector<int> EngineProfiler::getProfileSessions(ObjectManager& manager) const {
    boost::ptr_vector<ObjectRef> sessions;
    findSessions(manager, sessions);
    std::vector<int> ids;
    for (ObjectRef& session : sessions) ids.push_back(session.getObjectID());
    return ids;
}

hxArray_tag* EngineProfiler::getProfileData(ObjectManager& manager, int sessionId) const {
    bool found = false;
    std::unique_ptr<ObjectRef> session = manager.findObject(sessionId, strings::ProfileSession, found);
    if (!found || !session) {
        const textcatalog::MessageKey& which = msgid::kvr::ProfileSessionObject;
        throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(
            msgid::kvr::InvalidObject, {intl::MessageCatalog::get_message_string(which.component, which.id)}));
    }

    // The hit sums count the times taken, so each array holds as many times
    // as its hit field says and the average is the mean of that array.
    std::vector<double> observerTimes;
    std::vector<double> aggregatorTimes;
    double flushTime = 0.0;
    boost::ptr_vector<ObjectRef> dataObjects;
    findDataOf(manager, *session, dataObjects);
    // Rows add up across the session: times {1, 3} from one and {5} from another give 3 hits and
    // an average of 3. The values appendTimes returns are not needed, as the vector sizes carry
    // the totals.
    for (ObjectRef& data : dataObjects) {
        appendTimes(data, strings::ObserverThreadElapsedTimes, data.getPropertyInt32(strings::ObserverThreadNumHits),
                    observerTimes);
        appendTimes(data, strings::AggregatorThreadElapsedTimes,
                    data.getPropertyInt32(strings::AggregatorThreadNumHits), aggregatorTimes);
        flushTime += data.getPropertyReal64(strings::SynchronousFlushElapsedTime);
    }

    const std::size_t dims[] = {1, 1};
    // A private copy, because data() of the shared constant list gives pointers that cannot be
    // written through.
    std::vector<const char*> names = reportFieldNames();
    harray::array report = harray::adopt(hxCreateStructArray(2, dims, kReportFieldCount, names.data()));
    setField(report.get(), FieldDescription,
             harray::adopt(hxCreateString(session->getPropertyStdString(strings::Description))));
    // The number of times actually read, which is lower than the sum of the stored hit counts when
    // a blob was short.
    setField(report.get(), FieldObserverHits, harray::create(static_cast<double>(observerTimes.size())));
    setField(report.get(), FieldObserverTimes, timesRow(observerTimes));
    setField(report.get(), FieldObserverAverage, harray::create(average(observerTimes)));
    setField(report.get(), FieldAggregatorHits, harray::create(static_cast<double>(aggregatorTimes.size())));
    setField(report.get(), FieldAggregatorTimes, timesRow(aggregatorTimes));
    setField(report.get(), FieldAggregatorAverage, harray::create(average(aggregatorTimes)));
    setField(report.get(), FieldFlushTime, harray::create(flushTime));
    // Ownership of the struct, with the fields set into it, passes to the caller here.
    return report.release();
}

void EngineProfiler::deleteProfileData(ObjectManager& manager, int sessionId) const {
    if (sessionId == 0) {
        boost::ptr_vector<ObjectRef> sessions;
        findSessions(manager, sessions);
        // The sessions were collected before the first removal, so deleting does not disturb the
        // search that found them.
        for (ObjectRef& session : sessions) removeSession(manager, session);
        return;
    }
    bool found = false;
    std::unique_ptr<ObjectRef> session = manager.findObject(sessionId, strings::ProfileSession, found);
    if (found && session) removeSession(manager, *session);
}

}  // namespace kiv
