#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <kivexport/Export.hpp>

#include "kivstore/Objects/Signal.hpp"

namespace kiv {

// Walks a signal's stored samples one chunk at a time, for the whole signal
// or a time window, holding at most one decoded chunk. Each step exchanges
// buffers with the caller instead of copying. The chunk list is fixed when
// the iterator is made; construction and each step take the repository
// transaction for their own duration only, so no lock is held between steps.
// One iterator belongs to one thread.
class KIV_EXPORT Signal::DataRangeIterator {
public:
    class Impl;

    // The whole signal: the chunks of the signal that holds its samples, in
    // ChunkNum order. leafOnly and wholeChannels decode as getDataTimeForChunk.
    DataRangeIterator(Signal& signal, bool withEpochs, bool leafOnly, bool wholeChannels);
    // The chunks that cover [t0, t1], with a neighbour added on an edge that
    // falls into a gap.
    DataRangeIterator(Signal& signal, double t0, double t1, bool withEpochs, bool leafOnly, bool wholeChannels);
    ~DataRangeIterator();
    DataRangeIterator(const DataRangeIterator&) = delete;
    DataRangeIterator& operator=(const DataRangeIterator&) = delete;

    // The next chunk into values and times (and epochs, when given and the
    // iterator was made with epochs). After the last chunk more is false and
    // the caller's vectors are left as they are. The last chunk of a signal
    // that requires an added end time gets one more sample at the run's stop
    // time, repeating the last one.
    void getNext(std::vector<char>& values, std::vector<double>& times, std::vector<std::uint64_t>* epochs, bool& more);
    void getNext(std::vector<char>& values, std::vector<double>& times, bool& more);
    // The number of chunks selected at construction.
    std::uint64_t getNumChunks() const;
    // Takes the caller's vectors as buffers when they have more room than
    // the iterator's own.
    void swapIteratorVectors(std::vector<char>& values, std::vector<double>& times,
                             std::vector<std::uint64_t>* epochs = nullptr);
    // Joins the imaginary part to the values of this real part: each sample
    // becomes its real bytes followed by its imaginary bytes.
    void setCompositeComplex(bool composite);

private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kiv
