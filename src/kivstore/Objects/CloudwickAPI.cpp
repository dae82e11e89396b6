// The local store of the data service's streams: channels as scalar signals
// of one service run, samples through the signals' own sample storage.
#include "kivstore/Objects/CloudwickAPI.hpp"

#include <algorithm>
#include <boost/shared_ptr.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Query.hpp>
#include <textcatalog/MessageIds.hpp>

#include "kivstore/ObjectManager/ConnectionCache.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/RunStore.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/IdGenerator.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/utils/DataSerializationUtil.hpp"
#include "kivstore/utils/SignalCreationUtil.hpp"

namespace cloud_wick {

namespace {

using kiv::ObjectManager;
using kiv::Signal;
namespace strings = kiv::strings;
using SignalPtr = boost::shared_ptr<Signal>;
using Channels = std::vector<SignalPtr>;
using Texts = std::vector<std::pair<std::string, std::string>>;
using Numbers = std::vector<std::pair<std::string, double>>;

// The key under which a connection keeps its prepared StreamQueries.
const std::string kCacheName = "Objects.StreamQueries";

// The stream lookups, prepared once per connection; each reads the stream id
// (and entry name) bound here when it runs.
class StreamQueries : public kiv::ConnectionCache {
public:
    // Prepares four queries that work on the addresses of this object's own fields: inputs are
    // read from them at execution and results are written into them row by row. The object must
    // therefore stay at one address while the queries live, and a caller sets the inputs before
    // execute and copies a result out before fetching the next row.
    explicit StreamQueries(ObjectManager& manager) {
        const orq::ClassHandle signals = manager.requireClass(strings::CloudwickSignals);
        const orq::ClassHandle runs = manager.requireClass(strings::CloudwickRuns);
        const orq::ClassHandle entries = manager.requireClass(strings::CloudwickMetaData);
        auto property = [](const orq::ClassHandle& cls, const std::string& name) {
            return ObjectManager::requireProperty(cls, name);
        };

        // Channel order is the order the signal records were written in.
        channels = manager.createObjectQuery();
        channels->addConstraint(property(signals, strings::StreamUUID), orq::MatchEqual, &stream, 0);
        channels->addResultProperty(property(signals, strings::FK_SignalID), &signalID, 0);
        channels->setOrderByObjectID(signals, orq::Query::Ascending, 0);

        serviceRuns = manager.createObjectQuery();
        // No constraint is set, so all recorded service runs come back, newest record first.
        serviceRuns->addResultProperty(property(runs, strings::FK_SetID), &runID, 0);
        serviceRuns->setOrderByObjectID(runs, orq::Query::Descending, 0);

        allEntries = manager.createObjectQuery();
        allEntries->addConstraint(property(entries, strings::StreamUUID), orq::MatchEqual, &stream, 0);
        allEntries->addResultProperty(property(entries, strings::Name), &entryName, 0);
        allEntries->addResultProperty(property(entries, strings::Type), &entryType, 0);
        allEntries->addResultProperty(property(entries, strings::StringValue), &entryText, 0);
        allEntries->addResultProperty(property(entries, strings::FloatValue), &entryNumber, 0);

        // When several entries share a name, the ascending order and the limit of one pick the
        // oldest record, so repeated lookups settle on the same entry.
        namedEntry = manager.createObjectQuery();
        namedEntry->addConstraint(property(entries, strings::StreamUUID), orq::MatchEqual, &stream, 0);
        namedEntry->addConstraint(property(entries, strings::Name), orq::MatchEqual, &name, 0);
        namedEntry->addResultObject(entries, &entry, 0);
        namedEntry->setOrderByObjectID(entries, orq::Query::Ascending, 0);
        namedEntry->setLimit(1);

        // Kept so that an existing entry can be updated without looking the properties up by name
        // again.
        entryTextProperty = property(entries, strings::StringValue);
        entryNumberProperty = property(entries, strings::FloatValue);
    }

    std::unique_ptr<orq::Query> channels;
    std::unique_ptr<orq::Query> serviceRuns;
    std::unique_ptr<orq::Query> allEntries;
    std::unique_ptr<orq::Query> namedEntry;
    orq::PropertyHandle entryTextProperty;
    orq::PropertyHandle entryNumberProperty;

    // Inputs of the queries. They keep the value of the last call, so each user sets the ones its
    // query reads.
    std::string stream;
    std::string name;
    // Result fields, overwritten by each fetched row.
    std::int32_t signalID = 0;
    std::int32_t runID = 0;
    std::string entryName;
    // 0 marks a text entry, whose value is in entryText; any other value marks a number, held in
    // entryNumber.
    std::int32_t entryType = 0;
    std::string entryText;
    double entryNumber = 0;
    orq::ObjectHandle entry;
};

StreamQueries& queriesOf(ObjectManager& manager) { return manager.connectionCache<StreamQueries>(kCacheName); }

// Runs the work as one safe transaction on the calling thread's main
// repository; its failures go through the shared failure routine.
template <class Body>
void inMainRepository(const Body& body) {
    ObjectManager& manager = kiv::runstore::mainManager();
    manager.runSafeTransaction([&] { body(manager); });
}

// The stream's signals in channel order; "NoSuchSignal" for a channel whose
// signal is gone.
Channels channelsOf(ObjectManager& manager, const std::string& streamID) {
    StreamQueries& q = queriesOf(manager);
    q.stream = streamID;
    std::vector<std::int32_t> ids;
    // The ids are collected first, because each row overwrites the one bound field; the signals
    // are looked up afterwards.
    orq::Query::Cursor cursor = q.channels->execute();
    while (cursor.getNextResult()) ids.push_back(q.signalID);
    Channels out;
    out.reserve(ids.size());
    for (const std::int32_t id : ids) {
        SignalPtr signal;
        if (!Signal::lookupSignal(id, signal, manager) || !signal) {
            kiv::raiseThroughFailureRoutine(msgid::kvr::NoSuchSignal);
        }
        out.push_back(signal);
    }
    return out;
}

// Every sample must carry a value per channel; checked before anything is
// written, so a refused call leaves the stream as it was.
void requireValuesPerChannel(const DataPoints& samples, std::size_t channels) {
    for (const DataPoint& sample : samples) {
        // Too many values are accepted: with two channels, a sample of three passes and its third
        // value is never stored, while a sample of one is refused.
        if (sample.second.size() < channels) kiv::raiseThroughFailureRoutine(msgid::kvr::InvalidData);
    }
}

// Saturating, toward zero; anything not finite gives the lowest value.
std::int32_t toInt32(double value) {
    // Examples: 3.9 gives 3, -3.9 gives -3 and 3e9 gives 2147483647. Positive infinity does not
    // saturate upward but gives the lowest value, like NaN. The range is tested before the cast
    // because casting a double outside the int32 range is undefined behaviour.
    constexpr std::int32_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t highest = std::numeric_limits<std::int32_t>::max();
    if (!std::isfinite(value)) return lowest;
    if (value >= static_cast<double>(highest)) return highest;
    if (value <= static_cast<double>(lowest)) return lowest;
    return static_cast<std::int32_t>(value);
}

// Turns the samples, which are stored row by row, into one column per channel and adds each column
// with the same list of times. Value j of a sample goes to channel j, so the caller must have
// checked the sample widths with requireValuesPerChannel; the indexing here is unchecked.
void appendSamples(const Channels& channels, const DataPoints& samples) {
    if (channels.empty() || samples.empty()) return;
    std::vector<double> times;
    times.reserve(samples.size());
    for (const DataPoint& sample : samples) times.push_back(sample.first);
    std::vector<double> doubles(samples.size());
    std::vector<std::int32_t> ints;
    for (std::size_t j = 0; j < channels.size(); ++j) {
        Signal& signal = *channels[j];
        // Enum channels are written as int32 and others as double. decodeChannel makes the same
        // choice by the same test, so the two must change together.
        if (signal.isEnum()) {
            ints.resize(samples.size());
            for (std::size_t i = 0; i < samples.size(); ++i) ints[i] = toInt32(samples[i].second[j]);
            signal.addData(ints.data(), times.data(), kiv::Int32, nullptr, times.size(), sizeof(std::int32_t), nullptr,
                           nullptr, nullptr, false);
        } else {
            for (std::size_t i = 0; i < samples.size(); ++i) doubles[i] = samples[i].second[j];
            signal.addData(doubles.data(), times.data(), kiv::Double, nullptr, times.size(), sizeof(double), nullptr,
                           nullptr, nullptr, false);
        }
    }
}

// The values of one channel, one per stored sample, as doubles.
std::vector<double> decodeChannel(Signal& signal, const std::vector<char>& bytes) {
    std::vector<double> values;
    if (signal.isEnum()) {
        // The count follows from the byte length: 12 bytes give three int32 values, and bytes left
        // over at the end are ignored. Copying with memcpy avoids reading an int32 through a char
        // buffer that need not be aligned for it.
        values.resize(bytes.size() / sizeof(std::int32_t));
        for (std::size_t i = 0; i < values.size(); ++i) {
            std::int32_t v = 0;
            std::memcpy(&v, bytes.data() + i * sizeof v, sizeof v);
            values[i] = v;
        }
    } else {
        values.resize(bytes.size() / sizeof(double));
        if (!values.empty()) std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    }
    return values;
}

// Appends the samples with times in [t0, t1]. The chunks read cover the
// window whole, so samples outside it are passed over.
void readSamples(const Channels& channels, double t0, double t1, DataPoints& out) {
    // Reads each channel whole for the window, then joins the columns into samples by position.
    // The result is appended, so what out already holds stays in front.
    if (channels.empty()) return;
    std::vector<double> times;
    std::vector<std::vector<double>> values(channels.size());
    for (std::size_t j = 0; j < channels.size(); ++j) {
        Signal::DataList data;
        Signal::TimeList chunkTimes;
        channels[j]->getData(t0, t1, data, chunkTimes, false, false);
        // The times come from the first channel alone. This relies on the channels sharing their
        // times, which holds because appendSamples gives them one list and deleteDataInStream
        // removes the same times from each.
        if (j == 0) kiv::DataSerializationUtil::concatenateTimeChunks(chunkTimes, times);
        std::vector<char> bytes;
        kiv::DataSerializationUtil::concatenateDataChunks(data, bytes);
        values[j] = decodeChannel(*channels[j], bytes);
    }
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Written as a negated test so that a NaN time, which fails both comparisons, is passed
        // over too. With stored times 1, 2, 3 and the window [2, 3], the samples at 2 and 3 are
        // kept.
        if (!(times[i] >= t0 && times[i] <= t1)) continue;
        std::vector<double> sample(channels.size());
        // A channel whose samples were cut short elsewhere reads NaN there.
        for (std::size_t j = 0; j < channels.size(); ++j) {
            sample[j] = i < values[j].size() ? values[j][i] : std::numeric_limits<double>::quiet_NaN();
        }
        out.emplace_back(times[i], std::move(sample));
    }
}

// The service run: the newest recorded one that still exists, shown and not
// marked for delete; otherwise a new numbered run, recorded.
std::unique_ptr<kiv::Set> serviceRun(ObjectManager& manager) {
    StreamQueries& q = queriesOf(manager);
    // Copied out in full before the runs are examined, since the rows share one bound field.
    std::vector<std::int32_t> recorded;
    orq::Query::Cursor cursor = q.serviceRuns->execute();
    while (cursor.getNextResult()) recorded.push_back(q.runID);
    for (const std::int32_t id : recorded) {
        bool found = false;
        std::unique_ptr<kiv::ObjectRef> run = manager.findObject(id, strings::DataSet, found);
        // A record can outlive its run; such a record is skipped and the search goes on with the
        // next older one.
        if (!found || !run) continue;
        if (run->getPropertyInt32(strings::Visible) == 0 && run->getPropertyInt32(strings::MarkedForDelete) == 0) {
            return std::make_unique<kiv::Set>(std::move(run));
        }
    }
    auto made = std::make_unique<kiv::Set>(manager, true);
    const std::int32_t madeID = made->getID();
    // Records the new run's id so that later calls can find it. Being the newest record, it is the
    // first one they look at.
    manager.createObject(strings::CloudwickRuns, {kiv::PropertySpec(strings::FK_SetID, &madeID, kiv::PropInt32)},
                         false);
    return made;
}

// The body of stream creation: the channel signals of the data type (0:
// the built-in double), the stream id, its records and the service run.
class CreateStreamTransaction {
public:
    explicit CreateStreamTransaction(std::int64_t dataTypeID) : m_dataTypeID(dataTypeID) {}

    // Must run inside a transaction: it writes signals, stream records and possibly a run that
    // belong together. With zero channels no stream record is written, so later lookups of the
    // returned id find no channels, though a service run is still found or made.
    void execute(ObjectManager& manager, std::uint64_t channels, std::string& streamID) const {
        std::int64_t typeID = m_dataTypeID;
        // The built-in type's id is looked up in the database in use, as the caller has no id to
        // pass for it. An enum stream created with type id 0 takes this branch too and becomes a
        // double stream.
        if (typeID == 0) {
            long builtIn = 0;
            kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, manager, builtIn);
            typeID = builtIn;
        }
        kiv::SignalCreationUtil& creator = *kiv::SignalCreationUtil::getCreator(manager);
        Channels created;
        kiv::SignalCreationUtil::ResultTuples unused;
        for (std::uint64_t i = 0; i < channels; ++i) {
            created.push_back(creator.createSignal(manager, nullptr, kiv::FIXED_SIZE_DIMS, {1}, kiv::REAL_SIGNAL,
                                                   kiv::CONTINUOUS_SAMPLE_TIME, u"", typeID, unused, 0, 0, u"", false));
        }
        // One id is shared by the records of all channels; it is the only link between them.
        streamID = boost::uuids::to_string(kiv::IdGenerator::generateUUID());
        // The records are written in creation order, and the channel query sorts by object id, so
        // this loop fixes which value of a sample belongs to which signal.
        for (const SignalPtr& signal : created) {
            const std::int32_t id = signal->getID();
            manager.createObject(strings::CloudwickSignals,
                                 {kiv::PropertySpec(strings::FK_SignalID, &id, kiv::PropInt32),
                                  kiv::PropertySpec(strings::StreamUUID, &streamID, kiv::PropStdString)},
                                 false);
        }
        const std::unique_ptr<kiv::Set> run = serviceRun(manager);
        for (const SignalPtr& signal : created) run->addElement(signal);
    }

private:
    std::int64_t m_dataTypeID;
};

// The stream id is filled in by the body and returned only once the transaction call has come
// back; a failure leaves by exception and no id reaches the caller.
std::string createWith(std::int64_t dataTypeID, std::uint64_t channels) {
    std::string streamID;
    const CreateStreamTransaction body(dataTypeID);
    inMainRepository([&](ObjectManager& manager) { body.execute(manager, channels, streamID); });
    return streamID;
}

// The stream's first entry of the name, or a null handle.
orq::ObjectHandle findEntry(StreamQueries& q, const std::string& streamID, const std::string& name) {
    q.stream = streamID;
    q.name = name;
    // Cleared so that the handle of an earlier lookup does not linger in the shared field.
    q.entry = orq::ObjectHandle();
    orq::Query::Cursor cursor = q.namedEntry->execute();
    return cursor.getNextResult() ? q.entry : orq::ObjectHandle();
}

// The caller passes the value as a ready property, text or number, and must give the type that
// matches it, because readers choose the value column by the type.
void createEntry(ObjectManager& manager, const std::string& streamID, const std::string& name, std::int32_t type,
                 const kiv::PropertySpec& value) {
    manager.createObject(strings::CloudwickMetaData,
                         {kiv::PropertySpec(strings::StreamUUID, &streamID, kiv::PropStdString),
                          kiv::PropertySpec(strings::Name, &name, kiv::PropStdString),
                          kiv::PropertySpec(strings::Type, &type, kiv::PropInt32), value},
                         false);
}

}  // namespace

// The data type argument is not read; streams made here hold doubles.
std::string CloudwickAPI::createStream(const StreamDataType&, std::uint64_t channels) {
    return createWith(0, channels);
}

std::string CloudwickAPI::createEnumStream(std::int64_t enumDataTypeID, std::uint64_t channels) {
    return createWith(enumDataTypeID, channels);
}

void CloudwickAPI::addDataToStream(const std::string& streamID, const DataPoints& samples) {
    inMainRepository([&](ObjectManager& manager) {
        // An id without channel records gives an empty list, and the call then ends without
        // storing anything or raising.
        const Channels channels = channelsOf(manager, streamID);
        requireValuesPerChannel(samples, channels.size());
        appendSamples(channels, samples);
    });
}

// Replaces the values of samples already stored; it adds no new times. The whole stream is read,
// changed in memory and written back, so even a single changed sample costs a rewrite of all of
// them.
void CloudwickAPI::updateDataInStream(const std::string& streamID, DataPoints& samples) {
    inMainRepository([&](ObjectManager& manager) {
        const Channels channels = channelsOf(manager, streamID);
        if (channels.empty()) return;
        requireValuesPerChannel(samples, channels.size());
        DataPoints stored;
        readSamples(channels, std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(), stored);
        // Raised for a stream with channels but no samples, even when the caller passes no
        // updates.
        if (stored.empty()) kiv::raiseThroughFailureRoutine(msgid::cloud_wick::NoDataPointsForStream);

        // Every time is matched before anything changes, so a refused update
        // leaves the stream as it was.
        std::vector<std::size_t> positions;
        positions.reserve(samples.size());
        for (const DataPoint& sample : samples) {
            // The binary search needs the stored samples in ascending time order. Times must be
            // equal to the last bit: a sample stored at 0.1 + 0.2 is not found by 0.3, and the
            // update is refused.
            const auto at = std::lower_bound(stored.begin(), stored.end(), sample.first,
                                             [](const DataPoint& s, double t) { return s.first < t; });
            if (at == stored.end() || at->first != sample.first) {
                kiv::raiseThroughFailureRoutine(msgid::cloud_wick::NoDataPointsAtTimeValue);
            }
            positions.push_back(static_cast<std::size_t>(at - stored.begin()));
        }
        // Positions run parallel to the updates. With stored times 1, 2, 3, an update at 2
        // replaces index 1; if a time is given twice, the later update wins.
        for (std::size_t i = 0; i < samples.size(); ++i) stored[positions[i]].second = samples[i].second;
        // The old chunks go first, because appendSamples only adds: without this step the stream
        // would hold its samples twice.
        for (const SignalPtr& signal : channels) signal->removeAllChunks(false);
        appendSamples(channels, stored);
    });
}

void CloudwickAPI::deleteDataInStream(const std::string& streamID, const std::vector<double>& times) {
    inMainRepository([&](ObjectManager& manager) {
        // Each channel gets the same times, which keeps the columns equally long; readSamples
        // pairs them by position.
        for (const SignalPtr& signal : channelsOf(manager, streamID)) signal->deleteData(times);
    });
}

// The two integer arguments are ignored. Samples are appended to out, with both window ends
// included.
void CloudwickAPI::getDataFromStream(const std::string& streamID, double t0, double t1, std::int32_t, std::int32_t,
                                     DataPoints& out) {
    inMainRepository([&](ObjectManager& manager) { readSamples(channelsOf(manager, streamID), t0, t1, out); });
}

void CloudwickAPI::getMetaDataForStream(const std::string& streamID, Texts& texts, Numbers& numbers) {
    inMainRepository([&](ObjectManager& manager) {
        StreamQueries& q = queriesOf(manager);
        q.stream = streamID;
        // The query sets no order, so callers should not rely on the sequence of the entries. Both
        // lists are appended to, not cleared.
        orq::Query::Cursor cursor = q.allEntries->execute();
        while (cursor.getNextResult()) {
            if (q.entryType != 0) {
                numbers.emplace_back(q.entryName, q.entryNumber);
            } else {
                texts.emplace_back(q.entryName, q.entryText);
            }
        }
    });
}

void CloudwickAPI::setStringMetaDataForStream(const std::string& streamID, const std::string& name,
                                              const std::string& value) {
    inMainRepository([&](ObjectManager& manager) {
        StreamQueries& q = queriesOf(manager);
        const orq::ObjectHandle entry = findEntry(q, streamID, name);
        if (entry.isNull()) {
            // Type 0 makes getMetaDataForStream report the entry among the texts.
            createEntry(manager, streamID, name, 0,
                        kiv::PropertySpec(strings::StringValue, &value, kiv::PropStdString));
        } else {
            entry.setPropertyValue(q.entryTextProperty, value);
        }
    });
}

void CloudwickAPI::setDoubleMetaDataForStream(const std::string& streamID, const std::string& name, double value) {
    inMainRepository([&](ObjectManager& manager) {
        StreamQueries& q = queriesOf(manager);
        const orq::ObjectHandle entry = findEntry(q, streamID, name);
        if (entry.isNull()) {
            // Type 1 makes getMetaDataForStream report the entry among the numbers.
            createEntry(manager, streamID, name, 1, kiv::PropertySpec(strings::FloatValue, &value, kiv::PropReal64));
        } else {
            // Changes the record in place, so setting a name again does not add a second entry.
            entry.setPropertyValue(q.entryNumberProperty, value);
        }
    });
}

}  // namespace cloud_wick
