#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/runpak/SessionStreams.hpp"

namespace kiv {

class AbstractProgressTracker;
class ObjectManager;
class Signal;

// One stream to create: its part name and its properties
// ("RelationshipType").
struct KIV_EXPORT IOStreamProperties {
    std::string name;
    StreamProperties properties;
};

// The compressed time of one chunk; CompressedTimeInc above 0 means its
// times are not stored.
struct KIV_EXPORT CompressedTimeInfo {
    double CompressedTimeStart = 0.0;
    double CompressedTimeInc = 0.0;
    std::int32_t CompressedTimeLen = 0;
};

// Copies the stored chunk blobs of one signal that holds its own samples
// into the time, data and compressed-time streams of a session package,
// chunk by chunk and without decoding. Made for one signal and one run of
// transfer, inside the caller's transaction on the saving thread.
class KIV_EXPORT BlobwiseDataTransfer {
public:
    // Reads the signal's chunk settings; the signal and stream must outlive
    // the transfer.
    BlobwiseDataTransfer(Signal& signal, KIVSaveLoadIOStream& stream, const opcpkg::CompressionType& compression,
                         bool profiling);
    ~BlobwiseDataTransfer();
    BlobwiseDataTransfer(const BlobwiseDataTransfer&) = delete;
    BlobwiseDataTransfer& operator=(const BlobwiseDataTransfer&) = delete;

    // Whether the signal's times go to a compressed-time stream: the signal
    // keeps compressed time and every chunk of it is compressed. A signal
    // that mixes both forms is written with all its times explicit.
    bool keepsCompressedTime() const;
    // Creates the streams and selects them, in the order time, data,
    // compressed time; an empty third name (or a signal written with
    // explicit times) makes no compressed-time stream.
    void setChannelStreamProperties(const IOStreamProperties& time, const IOStreamProperties& data,
                                    const IOStreamProperties& compressedTimeInfo);
    void setProgressTracker(AbstractProgressTracker* tracker);
    // Copies every chunk; count becomes the progress value reached, which
    // counts each point once per pass (from the tracker's value when one is
    // set, else from count).
    void transfer(std::uint64_t& count);

private:
    class Impl;
    std::unique_ptr<Impl> m_pImpl;
};

// Reads the chunk rows of the signals a save asks for on a thread of its
// own, through a read-only connection of its own to the repository file,
// while the saving thread works on the signals' entries; the transfers of
// the saving thread take the rows from it. Made only where that reads what
// the saving connection would: a repository file on disk and no transaction
// open on the saving connection (whose writes no other connection sees).
// Otherwise, or once its connection fails, the transfers read as before.
class KIV_EXPORT ChunkReadAhead {
public:
    // On the saving thread, before the save's transaction; the read-ahead
    // serves that thread until destroyed.
    explicit ChunkReadAhead(ObjectManager& manager);
    ~ChunkReadAhead();
    ChunkReadAhead(const ChunkReadAhead&) = delete;
    ChunkReadAhead& operator=(const ChunkReadAhead&) = delete;

    // Whether it reads ahead at all.
    bool active() const;
    // Queues the reading of the signals' chunk rows, in the order the
    // transfers will take them; a transfer of a signal drops the rows of
    // those queued before it and not taken. A signal with no samples of its
    // own has no rows to read.
    void request(const std::vector<std::int32_t>& signalIds);
    // The read-ahead serving the calling thread, or null.
    static ChunkReadAhead* current();

    class Impl;
    Impl& impl() { return *m_pImpl; }

private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kiv
