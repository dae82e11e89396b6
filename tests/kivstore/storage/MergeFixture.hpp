/*
 * Gives merge tests a way to write chunks one by one, merge them and compare the signal before and
 * after. sized writes explicit times and onGrid evenly spaced ones, both under a chunk number the
 * test picks; merge runs ChunkMergeWorker; the rest reads back ids, numbers, samples or time
 * bytes. Chunk lists go through one shared member, so a test works with one list at a time.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/Objects/SampleFixture.hpp"
#include "kivstore/storage/ChunkMergeWorker.hpp"
#include "kivstore/storage/ChunkReader.hpp"
#include "kivstore/storage/ChunkWriter.hpp"

namespace kivtest {

// Signals of doubles whose chunks a test writes one by one and then merges.
class MergeTest : public SampleTest {
protected:
    // The chunk's times are first, first + 1, ...; its values the times × 10.
    kiv::ObjectRef* sized(kiv::Signal& s, std::int32_t chunkNum, double first, std::size_t points) {
        Times times(points);
        std::vector<double> values(points);
        for (std::size_t i = 0; i < points; ++i) {
            times[i] = first + static_cast<double>(i);
            values[i] = times[i] * 10.0;
        }
        return chunk(s, chunkNum, times, bytesOf(values));
    }

    // A chunk of evenly spaced times on the grid 0, 0.5, ... from index start.
    void onGrid(kiv::Signal& s, std::int32_t chunkNum, std::uint32_t start, std::uint32_t points) {
        const std::vector<double> values(points, static_cast<double>(chunkNum));
        const Bytes bytes = bytesOf(values);
        kiv::ChunkObjectsInput in;
        in.chunkNum = chunkNum;
        in.numPoints = points;
        in.startTime = 0.5 * start;
        // Start 4 with 3 points runs from 2.0 to 0.5 × 6 = 3.0. points must be at least 1: the sum
        // is unsigned, and 0 + 0 - 1 would wrap to 4294967295.
        in.endTime = 0.5 * (start + points - 1);
        in.timeIncrement = 0.5;
        in.pointsBefore = start;
        in.values = bytes.data();
        in.valueBytes = static_cast<std::uint32_t>(bytes.size());
        write(s, in);
    }

    void merge(kiv::Signal& s) {
        const std::int32_t id = s.getID();
        inTransaction(repo(), [&] {
            // Reader and writer are made for the same signal id as the worker, and all three live
            // inside the transaction.
            kiv::ChunkMergeWorker worker(id, std::make_shared<kiv::ChunkReader>(id, repo()),
                                         std::make_shared<kiv::ChunkWriter>(id, repo()));
            worker.run(repo());
        });
    }

    // The signal's chunks in ChunkNum order, until the next call.
    Refs& chunksOf(kiv::Signal& s) {
        repo().findObjects(kiv::strings::Chunk, {}, found_,
                           {kiv::ObjectConstraint(kiv::strings::Signal, s.getImplObjectRef())}, kiv::strings::ChunkNum);
        return found_;
    }

    // Refills found_ through chunksOf, as chunkNumbers does, so the list behind a reference kept
    // from an earlier chunksOf call changes.
    std::vector<int> chunkIdsOf(kiv::Signal& s) { return chunkIds(chunksOf(s)); }

    std::vector<std::int32_t> chunkNumbers(kiv::Signal& s) {
        std::vector<std::int32_t> numbers;
        for (kiv::ObjectRef& c : chunksOf(s)) numbers.push_back(c.getPropertyInt32(kiv::strings::ChunkNum));
        return numbers;
    }

    // All values and times of the signal, one chunk after the other.
    struct Samples {
        std::vector<double> values;
        Times times;
    };
    // Joining the chunks drops their borders, so the result can be compared before and after a
    // merge that moves them.
    Samples samplesOf(kiv::Signal& s) {
        kiv::Signal::DataList data;
        kiv::Signal::TimeList times;
        s.getAllData(data, times, false);
        Samples out;
        for (const Bytes& d : data) {
            const std::vector<double> v = valuesOf<double>(d);
            out.values.insert(out.values.end(), v.begin(), v.end());
        }
        for (const Times& t : times) out.times.insert(out.times.end(), t.begin(), t.end());
        return out;
    }
    std::vector<double> allValues(kiv::Signal& s) { return samplesOf(s).values; }
    Times allTimes(kiv::Signal& s) { return samplesOf(s).times; }

    // A TimeChunk's blob size.
    std::size_t timeBlobBytes(kiv::ObjectRef& chunk) {
        Refs parts;
        repo().findObjects(kiv::strings::TimeChunk, {}, parts, {kiv::ObjectConstraint(kiv::strings::Chunk, &chunk)});
        std::vector<char> blob;
        // A chunk without a TimeChunk makes at(0) throw, so a result of 0 means a part whose blob
        // is empty.
        parts.at(0).getPropertyBlob(kiv::strings::BlobData, blob);
        return blob.size();
    }

private:
    Refs found_;
};

}  // namespace kivtest
