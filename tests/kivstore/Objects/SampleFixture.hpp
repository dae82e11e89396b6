#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kivstore/Objects/SignalFixture.hpp"
#include "kivstore/datatypes/DataTypeUtil.hpp"
#include "kivstore/storage/ChunkObjects.hpp"

namespace kivtest {

// Signals whose chunks are written straight through the chunk routine, so a
// read test builds exactly the chunk objects its fault needs.
class SampleTest : public SignalTest {
protected:
    using Bytes = std::vector<char>;
    using Times = std::vector<double>;

    // A signal of doubles (a new row has no type, so nothing to count bytes by).
    SignalPtr make() {
        SignalPtr s = SignalTest::make();
        long typeID = 0;
        kiv::DataTypeUtil::getBuiltInDataTypeHandle(kiv::Double, repo(), typeID);
        std::unique_ptr<kiv::ObjectRef> type =
            repo().findObject(static_cast<std::int32_t>(typeID), kiv::strings::DataType);
        s->setDataType(*type);
        return s;
    }

    template <class T>
    static Bytes bytesOf(const std::vector<T>& values) {
        Bytes b(values.size() * sizeof(T));
        if (!b.empty()) std::memcpy(b.data(), values.data(), b.size());
        return b;
    }
    template <class T>
    static std::vector<T> valuesOf(const Bytes& b) {
        std::vector<T> v(b.size() / sizeof(T));
        if (!v.empty()) std::memcpy(v.data(), b.data(), v.size() * sizeof(T));
        return v;
    }

    // One chunk with explicit times; numPoints defaults to the number of times.
    kiv::ObjectRef* chunk(kiv::Signal& s, std::int32_t chunkNum, const Times& times, const Bytes& values,
                          const std::vector<std::uint64_t>* epochs = nullptr, std::int64_t numPoints = -1,
                          const std::vector<std::uint64_t>& dims = {}) {
        kiv::ChunkObjectsInput in;
        in.chunkNum = chunkNum;
        in.numPoints = static_cast<std::uint32_t>(numPoints < 0 ? times.size() : numPoints);
        in.startTime = times.empty() ? 0.0 : times.front();
        in.endTime = times.empty() ? 0.0 : times.back();
        in.times = times.data();
        in.epochs = epochs ? epochs->data() : nullptr;
        in.values = values.data();
        in.valueBytes = static_cast<std::uint32_t>(values.size());
        in.dims = dims.empty() ? nullptr : dims.data();
        in.numDims = dims.size();
        return write(s, in);
    }

    // A chunk of doubles 0, 1, ... (one per time).
    kiv::ObjectRef* doubles(kiv::Signal& s, std::int32_t chunkNum, const Times& times) {
        std::vector<double> v(times.size());
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i);
        return chunk(s, chunkNum, times, bytesOf(v));
    }

    kiv::ObjectRef* write(kiv::Signal& s, const kiv::ChunkObjectsInput& in) {
        orq::ObjectHandle handle;
        inTransaction(repo(), [&] { handle = kiv::createChunkObjects(repo(), *s.getImplObjectRef(), in); });
        chunks_.push_back(new kiv::ObjectRef(handle, handle.getClass(), kiv::strings::Chunk, repo()));
        return &chunks_.back();
    }

    // Objects of a class whose reference property names the object.
    std::size_t countReferring(const std::string& className, const std::string& reference, kiv::ObjectRef& to) {
        Refs found;
        repo().findObjects(className, {}, found, {kiv::ObjectConstraint(reference, &to)});
        return found.size();
    }

    static std::vector<int> chunkIds(Refs& refs) { return idsOf(refs); }

private:
    Refs chunks_;
};

}  // namespace kivtest
