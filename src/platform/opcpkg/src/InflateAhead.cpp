#include "InflateAhead.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iterator>

namespace opcpkg::detail {

namespace {

// Bytes read per step of the thread: one step covers a typical chunk part.
constexpr std::size_t kStep = 256 << 10;
// How far the thread keeps ahead of a stream that reads.
constexpr std::size_t kReadWindow = 4 << 20;
// Guessed parts: bytes held and parts ahead of the last one a stream took.
constexpr std::size_t kGuessBudget = 32 << 20;
constexpr std::size_t kGuessParts = 64;
// Guessed parts this far behind the part a stream takes were skipped.
constexpr std::size_t kBehind = 8;
// Buffers kept for reuse: fresh ones cost page faults and zeroing.
constexpr std::size_t kSpares = 16;

}  // namespace

std::unique_ptr<InflateAhead> InflateAhead::start(zip_t* zip, std::vector<Entry> entries) {
    return std::unique_ptr<InflateAhead>(new InflateAhead(zip, std::move(entries)));
}

InflateAhead::InflateAhead(zip_t* zip, std::vector<Entry> entries) : zip_(zip), entries_(std::move(entries)) {
    thread_ = std::thread([this] { run(); });
}

InflateAhead::~InflateAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
    for (auto& entry : slots_) closeFile(*entry.second);
    for (auto& slot : dropped_) closeFile(*slot);
}

std::shared_ptr<AheadSlot> InflateAhead::attach(std::size_t position) {
    std::shared_ptr<AheadSlot> slot;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        halted_ = false;
        const auto found = slots_.find(position);
        if (found != slots_.end()) {
            slot = found->second;
            if (!slot->attached) guessedBytes_ -= slot->readyBytes;
        } else {
            slot = std::make_shared<AheadSlot>();
            slot->position = position;
            slots_.emplace(position, slot);
        }
        slot->attached = true;
        // A jump back (the file read again) starts the guesses over: those
        // far ahead would otherwise hold the guess budget until the reader
        // comes back to them.
        const bool jumpedBack = position + kGuessParts < cursor_;
        if (jumpedBack) cursor_ = position + 1;
        cursor_ = std::max(cursor_, position + 1);
        for (auto it = slots_.begin(); it != slots_.end();) {
            const bool behind = it->first + kBehind < position;
            if (!behind && !jumpedBack) break;
            if (it->second->attached || (!behind && it->first < position)) {
                ++it;
                continue;
            }
            guessedBytes_ -= it->second->readyBytes;
            dropped_.push_back(it->second);
            it = slots_.erase(it);
        }
    }
    wake_.notify_one();
    return slot;
}

void InflateAhead::detach(const std::shared_ptr<AheadSlot>& slot) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = slots_.find(slot->position);
        if (found == slots_.end() || found->second != slot) return;
        slots_.erase(found);
        for (AheadBlock& block : slot->ready) spare(std::move(block.bytes));
        slot->ready.clear();
        slot->readyBytes = 0;
        dropped_.push_back(slot);
    }
    wake_.notify_one();
}

void InflateAhead::halt() {
    std::lock_guard<std::mutex> lock(mutex_);
    halted_ = true;
}

bool InflateAhead::take(AheadSlot& slot, char* out, std::size_t count, std::size_t& got, std::string& failure,
                        void (*stop)()) {
    got = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (got < count && !slot.ready.empty()) {
            AheadBlock& front = slot.ready.front();
            const std::size_t n = std::min(count - got, front.size - slot.frontTaken);
            std::memcpy(out + got, front.bytes.data() + slot.frontTaken, n);
            got += n;
            slot.frontTaken += n;
            slot.readyBytes -= n;
            if (slot.frontTaken == front.size) {
                spare(std::move(front.bytes));
                slot.ready.pop_front();
                slot.frontTaken = 0;
            }
        }
        if (got == count) break;
        if (slot.failed) {
            failure = slot.failure;
            return false;
        }
        if (slot.ended) break;
        wake_.notify_one();
        ready_.wait_for(lock, std::chrono::milliseconds(10));
        if (slot.ready.empty() && !slot.ended && !slot.failed) {
            lock.unlock();
            try {
                stop();
            } catch (...) {
                halt();
                throw;
            }
            lock.lock();
        }
    }
    lock.unlock();
    wake_.notify_one();
    return true;
}

std::shared_ptr<AheadSlot> InflateAhead::pick() {
    // A stream that reads comes first, the one with the fewest bytes ready
    // before the others.
    std::shared_ptr<AheadSlot> best;
    for (const auto& entry : slots_) {
        const AheadSlot& s = *entry.second;
        if (!s.attached || s.ended || s.failed || s.readyBytes >= kReadWindow) continue;
        if (!best || s.readyBytes < best->readyBytes) best = entry.second;
    }
    if (best || halted_) return best;
    std::size_t guessedAhead = 0;
    for (const auto& entry : slots_) {
        AheadSlot& s = *entry.second;
        if (s.attached) continue;
        ++guessedAhead;
        if (!s.ended && !s.failed && guessedBytes_ < kGuessBudget) return entry.second;
    }
    if (guessedBytes_ >= kGuessBudget || guessedAhead >= kGuessParts) return nullptr;
    while (cursor_ < entries_.size() && (!entries_[cursor_].readable || slots_.count(cursor_))) ++cursor_;
    if (cursor_ == entries_.size()) return nullptr;
    auto slot = std::make_shared<AheadSlot>();
    slot->position = cursor_++;
    slots_.emplace(slot->position, slot);
    return slot;
}

void InflateAhead::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        for (auto& slot : dropped_) closeFile(*slot);
        dropped_.clear();
        const std::shared_ptr<AheadSlot> slot = pick();
        if (!slot) {
            wake_.wait(lock);
            continue;
        }
        AheadBlock block;
        if (!spares_.empty()) {
            block.bytes = std::move(spares_.back());
            spares_.pop_back();
        }
        lock.unlock();
        bool ended = false;
        std::string failure;
        fill(*slot, block, ended, failure);
        lock.lock();
        // A slot dropped meanwhile has no reader left: its bytes go.
        const auto found = slots_.find(slot->position);
        if (found == slots_.end() || found->second != slot) {
            spare(std::move(block.bytes));
            continue;
        }
        if (block.size == 0) {
            spare(std::move(block.bytes));
        } else {
            slot->readyBytes += block.size;
            if (!slot->attached) guessedBytes_ += block.size;
            slot->ready.push_back(std::move(block));
        }
        if (!failure.empty()) {
            slot->failed = true;
            slot->failure = std::move(failure);
        } else if (ended) {
            slot->ended = true;
        }
        ready_.notify_all();
    }
}

void InflateAhead::fill(AheadSlot& slot, AheadBlock& block, bool& ended, std::string& failure) {
    const Entry& entry = entries_[slot.position];
    if (!slot.file) {
        slot.file = zip_fopen_index(zip_, entry.index, 0);
        if (!slot.file) {
            failure = zip_strerror(zip_);
            return;
        }
    }
    // One byte more than is left shows a part running past its size at once.
    const std::uint64_t left = entry.size - slot.produced;
    const std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(kStep, left + 1));
    if (block.bytes.size() < kStep) block.bytes.resize(kStep);
    const zip_int64_t n = zip_fread(slot.file, block.bytes.data(), ask);
    if (n < 0) {
        // libzip checks the CRC on the way: a mismatch fails the read that
        // meets the end.
        failure = zip_file_strerror(slot.file);
    } else if (n == 0) {
        if (slot.produced != entry.size) {
            failure = "fewer bytes than its declared size";
        } else {
            ended = true;
        }
    } else if (static_cast<std::uint64_t>(n) > left) {
        // The bytes within the declared size still reach the reader.
        block.size = static_cast<std::size_t>(left);
        failure = "more bytes than its declared size";
    } else {
        block.size = static_cast<std::size_t>(n);
        slot.produced += static_cast<std::uint64_t>(n);
    }
    // A small part's bytes move to a buffer of their own, so guessed parts
    // hold no more memory than they count.
    if (block.size > 0 && block.size < kStep / 2) {
        AheadBlock small;
        small.bytes.assign(block.bytes.begin(), block.bytes.begin() + static_cast<std::ptrdiff_t>(block.size));
        small.size = block.size;
        std::lock_guard<std::mutex> lock(mutex_);
        spare(std::move(block.bytes));
        block = std::move(small);
    }
    if (ended || !failure.empty()) closeFile(slot);
}

void InflateAhead::spare(std::vector<char>&& bytes) {
    if (bytes.size() >= kStep && spares_.size() < kSpares) spares_.push_back(std::move(bytes));
}

void InflateAhead::closeFile(AheadSlot& slot) {
    if (slot.file) zip_fclose(slot.file);
    slot.file = nullptr;
}

}  // namespace opcpkg::detail
