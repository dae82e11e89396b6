#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <string>
#include <utility>
#include <vector>

namespace cloud_wick {

// The kind of values the data service sends for a stream; accepted when a
// stream is made, which always stores doubles.
enum class StreamDataType : std::int32_t { Double = 0 };

// One sample of a stream: its time and one value per channel, in channel
// order. Values beyond the stream's channels are ignored.
using DataPoint = std::pair<double, std::vector<double>>;
using DataPoints = std::vector<DataPoint>;

// The local store of the data service's streams: each stream is a fixed set
// of scalar signals (its channels) in one service run of the main
// repository, sharing one stream id, with named metadata entries. Every
// function runs as one safe transaction on the calling thread's main
// repository. An unknown stream id is no error: the sample operations do
// nothing and the reads give nothing.
class KIV_EXPORT CloudwickAPI {
public:
    // A stream of that many double channels; gives its new random id.
    static std::string createStream(const StreamDataType& type, std::uint64_t channels);
    // The same with channels of the enumeration whose DataType row has that id;
    // their samples are stored as int32.
    static std::string createEnumStream(std::int64_t enumDataTypeID, std::uint64_t channels);

    // Every sample must carry a value for each channel: "InvalidData" and
    // nothing written otherwise.
    static void addDataToStream(const std::string& streamID, const DataPoints& samples);
    // Replaces the values of stored samples at the given times (the first
    // sample of a time); "NoDataPointsForStream" for a stream without
    // samples and "NoDataPointsAtTimeValue" for a time without one, both
    // before anything changes.
    static void updateDataInStream(const std::string& streamID, DataPoints& samples);
    // Deletes the samples at the times; "NoDataPointsAtTimeValue" for a
    // time without one.
    static void deleteDataInStream(const std::string& streamID, const std::vector<double>& times);
    // Appends the samples with times in [t0, t1]; the two integers are unused.
    static void getDataFromStream(const std::string& streamID, double t0, double t1, std::int32_t, std::int32_t,
                                  DataPoints& out);

    // Appends the text entries and the numeric entries of the stream.
    static void getMetaDataForStream(const std::string& streamID,
                                     std::vector<std::pair<std::string, std::string>>& texts,
                                     std::vector<std::pair<std::string, double>>& numbers);
    // Creates the entry when the stream has none of the name; otherwise
    // writes the value of that form only, keeping the entry's kind.
    static void setStringMetaDataForStream(const std::string& streamID, const std::string& name,
                                           const std::string& value);
    static void setDoubleMetaDataForStream(const std::string& streamID, const std::string& name, double value);
};

}  // namespace cloud_wick
