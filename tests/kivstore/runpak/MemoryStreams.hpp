/*
 * Keeps the bytes of each written stream in memory under the stream's name and notes calls such as
 * flushes and handed-over buffers for a test to inspect. createStream registers a name,
 * setActiveStreams turns names into indexes, and the write, flush and cache calls take those
 * indexes. While a stream is cached, writes and flushes with any valid index go to it instead of
 * the stream they name.
 */
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kivstore/runpak/SessionStreams.hpp"

namespace kivtest {

// The stream rules of a package stream over byte vectors, so a writer's
// output can be checked without a package.
class MemoryStreams : public kiv::KIVSaveLoadIOStream {
public:
    void reserveStreams(std::uint64_t count) override { reserved.push_back(count); }
    void reloadStreams() override {}
    std::int32_t createStream(const std::string& name, const kiv::StreamProperties& properties,
                              const opcpkg::CompressionType& compression) override {
        // The result is the position in creation order, not an index into the active list.
        // Creating a name again clears its bytes but still adds an entry to all.
        all.push_back(name);
        bytes[name].clear();
        this->properties[name] = properties;
        compressions[name] = compression;
        return static_cast<std::int32_t>(all.size()) - 1;
    }
    void cacheOutputStream(std::int32_t index) override {
        // Stores the name, not the index, so the choice survives a later setActiveStreams. An
        // invalid index leaves the earlier choice in place.
        if (valid(index)) cached = active[static_cast<std::size_t>(index)];
    }
    void cacheInputStreams(const std::vector<std::int32_t>&) override {}
    void resetCachedStreams() override { cached.clear(); }
    void writeStream(std::int32_t index, const char* data, std::uint64_t size) override {
        // An index outside the active list, such as the -1 given for an unknown name, drops the
        // data silently.
        if (!valid(index)) return;
        std::vector<char>& to = bytes[cached.empty() ? active[static_cast<std::size_t>(index)] : cached];
        to.insert(to.end(), data, data + size);
    }
    // Counted, then taken as copied bytes.
    void writeStreamOwned(std::int32_t index, std::vector<char>&& b) override {
        if (valid(index)) ++handedOver[cached.empty() ? active[static_cast<std::size_t>(index)] : cached];
        writeStream(index, b.data(), b.size());
    }
    std::uint64_t readStream(std::int32_t, char*, std::uint64_t) override { return 0; }
    void flushStream(std::int32_t index) override {
        if (valid(index)) ++flushes[cached.empty() ? active[static_cast<std::size_t>(index)] : cached];
    }
    bool hasStream(const std::string& name) const override { return bytes.count(name) != 0; }
    // Adds to indexes without clearing it. An unknown name takes no active slot: with "a" and "b"
    // created, {"a", "x", "b"} adds 0, -1, 1.
    void setActiveStreams(const std::vector<std::string>& names, std::vector<std::int32_t>& indexes) override {
        active.clear();
        for (const std::string& n : names) {
            if (bytes.count(n) == 0) {
                indexes.push_back(-1);
                continue;
            }
            indexes.push_back(static_cast<std::int32_t>(active.size()));
            active.push_back(n);
        }
    }

    // Forgets every stream, as a fresh object.
    void reset() {
        all.clear();
        active.clear();
        cached.clear();
        bytes.clear();
        properties.clear();
        compressions.clear();
        flushes.clear();
        handedOver.clear();
        reserved.clear();
    }

    std::vector<std::string> all, active;
    std::string cached;
    std::map<std::string, std::vector<char>> bytes;
    std::map<std::string, kiv::StreamProperties> properties;
    std::map<std::string, opcpkg::CompressionType> compressions;
    std::map<std::string, int> flushes;
    std::map<std::string, int> handedOver;  // writes of whole buffers
    std::vector<std::uint64_t> reserved;

private:
    bool valid(std::int32_t index) const { return index >= 0 && static_cast<std::size_t>(index) < active.size(); }
};

}  // namespace kivtest
