#pragma once

// What the loaders of a signal part share: the phase timers, the content
// failure of a part that cannot be what it claims, and what the samples of
// one part's signals reuse from signal to signal.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <textcatalog/MessageIds.hpp>
#include <utility>

#include "kivstore/ObjectManager/TransactionDiagnostics.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/runpak/PhaseTimer.hpp"

namespace kiv {
namespace signalload {

// A signal part whose content contradicts itself (a run it does not name, a
// size that overflows or that its bytes do not hold).
[[noreturn]] inline void raiseInvalidContent() { raiseThroughFailureRoutine(msgid::kvr::InvalidData); }

// Bytes read from a part, kept from block to block and signal to signal:
// never zeroed, grown only by what the part really delivers. The storage
// comes from operator new, so it suits any sample type.
class ReadBuffer {
public:
    const char* data() const { return m_bytes.get(); }
    char* data() { return m_bytes.get(); }
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    void clear() { m_size = 0; }
    void resize(std::size_t n) {
        reserve(n);
        m_size = n;
    }
    // Room for extra bytes after the current ones; added() takes them in.
    char* grow(std::size_t extra) {
        reserve(m_size + extra);
        return m_bytes.get() + m_size;
    }
    void added(std::size_t n) { m_size += n; }

private:
    void reserve(std::size_t n) {
        if (n <= m_capacity) return;
        const std::size_t capacity = std::max(n, 2 * m_capacity);
        std::unique_ptr<char[]> bytes(new char[capacity]);
        if (m_size != 0) std::memcpy(bytes.get(), m_bytes.get(), m_size);
        m_bytes = std::move(bytes);
        m_capacity = capacity;
    }

    std::unique_ptr<char[]> m_bytes;
    std::size_t m_capacity = 0;
    std::size_t m_size = 0;
};

}  // namespace signalload

struct Signal::SignalImpl::LoadSampleScratch {
    // Sample bytes of signals without a composite size, by (DataTypeID,
    // Complexity): the type rows do not change while a part loads.
    std::map<std::pair<std::int32_t, std::int32_t>, std::uint64_t> sampleSizes;
    signalload::ReadBuffer times;
    signalload::ReadBuffer values;
    signalload::ReadBuffer epochs;
    // Sample bytes the part's signals added to their run, written to the run
    // once the part's samples are in.
    std::int64_t runBytes = 0;
};

namespace signalload {

// Adds the sample bytes the scratch gathered to the run's total (when the
// run exists) and clears them.
void addRunBytes(ObjectManager& manager, std::int32_t runID, Signal::SignalImpl::LoadSampleScratch& scratch);

}  // namespace signalload

}  // namespace kiv
