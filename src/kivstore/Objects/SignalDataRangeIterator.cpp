// The range iterator: one chunk per step, buffers exchanged with the caller.

#include "kivstore/Objects/SignalDataRangeIterator.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <fxp/sclDataTypeProp.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"

namespace kiv {
namespace {

// The two ends that stand for the whole signal. selectChunks compares them for exact equality. The
// start is the negated maximum because min() of a double is the smallest positive normal value,
// not the lowest one.
constexpr double kWholeStart = -std::numeric_limits<double>::max();
constexpr double kWholeEnd = std::numeric_limits<double>::max();

// Each sample of sampleSize bytes becomes its real bytes followed by the same
// sample's imaginary bytes, or zeros when the parts do not line up.
void interleaveComplex(std::vector<char>& real, const std::vector<char>& imag, std::size_t sampleSize,
                       bool sameLength) {
    // Filled with zeros first, so a skipped imaginary part needs no further work. With 8-byte
    // samples and 16 real bytes the result has 32: real at 0, imaginary at 8, real at 16,
    // imaginary at 24.
    std::vector<char> joined(real.size() * 2, 0);
    // Also keeps the division below from a zero size. If the test fails, the result is still twice
    // as long but holds only zeros.
    if (sampleSize != 0 && sampleSize <= real.size()) {
        const std::size_t m = real.size() / sampleSize;
        for (std::size_t i = 0; i < m; ++i) {
            std::memcpy(joined.data() + 2 * i * sampleSize, real.data() + i * sampleSize, sampleSize);
            if (sameLength)
                std::memcpy(joined.data() + (2 * i + 1) * sampleSize, imag.data() + i * sampleSize, sampleSize);
        }
    }
    real.swap(joined);
}

}  // namespace

// Chooses its chunks once, on construction, and reads one per step into buffers it exchanges with
// the caller. If the imaginary part is a signal with chunks of its own, a second Impl walks it in
// step and the results are joined sample by sample.
class Signal::DataRangeIterator::Impl {
public:
    // Chunks that are added to the signal after construction are not seen by this walk.
    Impl(Signal& signal, double t0, double t1, bool withEpochs, bool leafOnly, bool wholeChannels)
        : m_signal(signal),
          m_start(t0),
          m_end(t1),
          m_withEpochs(withEpochs),
          m_leafOnly(leafOnly),
          m_wholeChannels(wholeChannels) {
        manager().runSafeTransaction([&] { selectChunks(); });
    }

    void getNext(std::vector<char>& values, std::vector<double>& times, std::vector<std::uint64_t>* epochs,
                 bool& more) {
        manager().runSafeTransaction([&] { step(values, times, epochs, more); });
    }

    std::uint64_t numChunks() const { return m_chunks.size(); }

    void swapIteratorVectors(std::vector<char>& values, std::vector<double>& times,
                             std::vector<std::uint64_t>* epochs) {
        // Trades only when the caller's buffer has room for more times than ours. The values and
        // epochs follow that one test, so the buffers stay together as a set.
        if (times.capacity() <= m_times.capacity()) return;
        m_values.swap(values);
        m_times.swap(times);
        if (m_withEpochs && epochs != nullptr) m_epochs.swap(*epochs);
    }

    void setCompositeComplex(bool composite) {
        m_compositeComplex = composite;
        if (!composite) {
            // Unjoined again: the parts are no longer walked together.
            m_imagIterator.reset();
            m_imagSignal.reset();
            return;
        }
        boost::shared_ptr<Signal> imag;
        const bool sharesChunks = m_signal.isComplexStoredInterleaved(imag);
        // No second walker is needed when the parts share chunks; the flag alone then makes step
        // read both at once.
        if (!imag || sharesChunks) return;
        // The earlier walker goes before the signal it walks is replaced.
        m_imagIterator = std::make_unique<Impl>(*imag, m_start, m_end, false, false, m_wholeChannels);
        m_imagSignal = imag;
    }

private:
    ObjectManager& manager() const { return *m_signal.getImplObjectManager(); }

    void selectChunks() {
        SignalImpl& impl = *m_signal.getImpl();
        // Any other pair of times, however wide, takes the range query instead.
        if (m_start == kWholeStart && m_end == kWholeEnd) {
            impl.doLazyImportIfNeeded();
            // A leaf's samples lie in its holder's chunks.
            impl.getHolderChunks(m_chunks);
        } else {
            impl.getChunksInRange(m_start, m_end, m_chunks, true);
        }
        const std::unique_ptr<ObjectRef> type = impl.getDataType();
        m_typeText = impl.getDataTypeClassification(type.get());
        const std::int32_t observed = impl.row().getPropertyInt32(strings::ObservedElemSize);
        const std::int32_t largest = impl.row().getPropertyInt32(strings::LargestChunkSize);
        // The observed element size is only the starting value. A known type text replaces it with
        // the size computed from the type.
        std::size_t element = observed > 0 ? static_cast<std::size_t>(observed) : 0u;
        if (!m_typeText.empty()) {
            const std::unique_ptr<sclDataTypeProp> fxp = impl.getFxpProps();
            const std::string base = DataTypeUtil::getBaseTypeClassification(m_typeText, type.get());
            element = DataTypeUtil::getDataSize(m_typeText, fxp.get(), base, true);
        }
        // Without a usable size the buffers simply grow as they are read. Otherwise a largest
        // chunk of 8000 bytes with 8-byte elements reserves room for 1000 times.
        if (element == 0 || largest <= 0) return;
        // Reserved once; the walk then only passes these back and forth.
        const std::size_t bytes = static_cast<std::size_t>(largest);
        m_values.reserve(bytes);
        m_times.reserve(bytes / element);
        if (m_withEpochs) m_epochs.reserve(bytes / element);
    }

    void step(std::vector<char>& values, std::vector<double>& times, std::vector<std::uint64_t>* epochs, bool& more) {
        // Starts at -1 and stops at the number of chunks: with three chunks it goes 0, 1, 2, 3 and
        // stays at 3, so calls after the end keep reporting no more.
        if (m_current < static_cast<std::int64_t>(m_chunks.size())) ++m_current;
        more = m_current < static_cast<std::int64_t>(m_chunks.size());
        // At the end the caller's vectors are left as they were, so their content counts only when
        // more is true.
        if (!more) {
            m_values.clear();
            m_times.clear();
            if (m_withEpochs) m_epochs.clear();
            return;
        }
        // Borrows the caller's larger buffers for the read; they go back filled in the swaps
        // below.
        swapIteratorVectors(values, times, epochs);
        m_values.clear();
        m_times.clear();
        m_epochs.clear();
        // Parts stored together are read at double size through the complex flag.
        const bool bothParts = m_compositeComplex && !m_imagIterator;
        std::vector<std::uint64_t> dims;
        m_signal.getImpl()->getDataTimeHelper(m_chunks[static_cast<std::size_t>(m_current)], m_values, m_times,
                                              m_withEpochs ? &m_epochs : nullptr, m_leafOnly, m_typeText, bothParts,
                                              m_wholeChannels, &dims);
        m_values.swap(values);
        m_times.swap(times);
        const bool epochsOut = m_withEpochs && epochs != nullptr;
        if (epochsOut) m_epochs.swap(*epochs);

        // The end sample is copied before variable-size samples become
        // pointer slots, so no sample is owned twice.
        if (m_current + 1 == static_cast<std::int64_t>(m_chunks.size()))
            appendEndTime(values, times, epochsOut ? epochs : nullptr);
        SignalImpl::packVarDimsSamples(dims, values, times.size());
        if (m_imagIterator) joinImaginaryPart(values, times);
    }

    // The display needs the last value held to the run's stop time.
    void appendEndTime(std::vector<char>& values, std::vector<double>& times, std::vector<std::uint64_t>* epochs) {
        if (times.empty()) return;
        const double end = runEndTime();
        // Rejects NaN, which stands for no end time, infinity, and a stop time equal to or before
        // the last sample, so the times keep rising.
        if (!std::isfinite(end) || !(end > times.back())) return;
        // Four times and 32 bytes give a sample size of 8 and a last sample at 24; the vector
        // grows to 40 and bytes 24 to 31 are repeated at 32. The iterators are taken after the
        // resize, which may move the buffer.
        const std::size_t sampleSize = values.size() / times.size();
        const std::size_t last = values.size() - sampleSize;
        values.resize(values.size() + sampleSize);
        std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(last), sampleSize,
                    values.begin() + static_cast<std::ptrdiff_t>(last + sampleSize));
        times.push_back(end);
        if (epochs != nullptr && !epochs->empty()) epochs->push_back(epochs->back());
    }

    double runEndTime() const {
        if (!m_signal.requiresAddingEndTime()) return std::numeric_limits<double>::quiet_NaN();
        const std::unique_ptr<Set> run = m_signal.getRun();
        return run ? run->getStopTime() : std::numeric_limits<double>::quiet_NaN();
    }

    void joinImaginaryPart(std::vector<char>& values, std::vector<double>& times) {
        bool imagMore = false;
        // The second walker steps even if this chunk is empty, otherwise the parts would be paired
        // one chunk apart from then on.
        m_imagIterator->getNext(m_imagValues, m_imagTimes, nullptr, imagMore);
        if (times.empty()) return;
        const std::size_t sampleSize = values.size() / times.size();
        // When the second walker has run out, m_imagValues still holds its previous chunk, so a
        // matching size alone is not enough.
        const bool sameLength = imagMore && m_imagValues.size() == values.size();
        interleaveComplex(values, m_imagValues, sampleSize, sameLength);
    }

    // A reference only: the signal must outlive the iterator.
    Signal& m_signal;
    double m_start;
    double m_end;
    boost::ptr_vector<ObjectRef> m_chunks;
    std::int64_t m_current = -1;
    std::vector<char> m_values;
    std::vector<double> m_times;
    std::vector<std::uint64_t> m_epochs;
    std::string m_typeText;
    bool m_withEpochs;
    bool m_leafOnly;
    bool m_wholeChannels;
    bool m_compositeComplex = false;
    boost::shared_ptr<Signal> m_imagSignal;
    // Declared after the signal it walks, so it goes first.
    std::unique_ptr<Impl> m_imagIterator;
    std::vector<char> m_imagValues;
    std::vector<double> m_imagTimes;
};

Signal::DataRangeIterator::DataRangeIterator(Signal& signal, bool withEpochs, bool leafOnly, bool wholeChannels)
    : m_pImpl(new Impl(signal, kWholeStart, kWholeEnd, withEpochs, leafOnly, wholeChannels)) {}

Signal::DataRangeIterator::DataRangeIterator(Signal& signal, double t0, double t1, bool withEpochs, bool leafOnly,
                                             bool wholeChannels)
    : m_pImpl(new Impl(signal, t0, t1, withEpochs, leafOnly, wholeChannels)) {}

Signal::DataRangeIterator::~DataRangeIterator() = default;

void Signal::DataRangeIterator::getNext(std::vector<char>& values, std::vector<double>& times,
                                        std::vector<std::uint64_t>* epochs, bool& more) {
    m_pImpl->getNext(values, times, epochs, more);
}

void Signal::DataRangeIterator::getNext(std::vector<char>& values, std::vector<double>& times, bool& more) {
    // With epochs requested at construction they are still read, but stay inside the iterator.
    m_pImpl->getNext(values, times, nullptr, more);
}

std::uint64_t Signal::DataRangeIterator::getNumChunks() const { return m_pImpl->numChunks(); }

void Signal::DataRangeIterator::swapIteratorVectors(std::vector<char>& values, std::vector<double>& times,
                                                    std::vector<std::uint64_t>* epochs) {
    m_pImpl->swapIteratorVectors(values, times, epochs);
}

void Signal::DataRangeIterator::setCompositeComplex(bool composite) { m_pImpl->setCompositeComplex(composite); }

}  // namespace kiv
