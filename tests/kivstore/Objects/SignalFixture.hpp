#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <gtest/gtest.h>

#include "kivstore/ObjectManager/ObjectApiFixture.hpp"
#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/Objects/Signal.hpp"
#include "kivstore/Objects/SignalImpl.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kivtest {

// A repository of the test's own (instance 4242) and the signal shapes the
// signal tests build: buses, complex signals and matrices, linked by hand.
class SignalTest : public ObjectApiTest {
protected:
    using SignalPtr = boost::shared_ptr<kiv::Signal>;
    using Refs = boost::ptr_vector<kiv::ObjectRef>;

    static constexpr std::int64_t kInstance = 4242;

    void SetUp() override {
        ObjectApiTest::SetUp();
        manager_ = &open("signals.orq");
    }

    kiv::ObjectManager& repo() { return *manager_; }

    SignalPtr make() { return SignalPtr(new kiv::Signal(repo())); }

    SignalPtr childOf(const SignalPtr& parent) {
        SignalPtr child = make();
        child->setParent(parent);
        return child;
    }

    // A complex part below parent: the real part first, then the imaginary.
    SignalPtr partOf(const SignalPtr& parent, bool imaginary) {
        SignalPtr part = childOf(parent);
        setInt(*part, kiv::strings::Complexity, 1);
        setInt(*part, kiv::strings::IsImagPartOfComplex, imaginary ? 1 : 0);
        return part;
    }

    // A complex signal with its real and imaginary part.
    struct ComplexScalar {
        SignalPtr whole, real, imag;
    };
    ComplexScalar complexBelow(const SignalPtr& parent) {
        ComplexScalar c;
        c.whole = parent ? childOf(parent) : make();
        setInt(*c.whole, kiv::strings::Complexity, 1);
        c.real = partOf(c.whole, false);
        c.imag = partOf(c.whole, true);
        return c;
    }

    // A matrix of the dimensions with one channel leaf per element in
    // column-major order.
    struct Matrix {
        SignalPtr matrix;
        std::vector<SignalPtr> leaves;
    };
    Matrix matrixOf(const std::vector<int>& dims) {
        Matrix m;
        m.matrix = make();
        m.matrix->setDimensions(dims);
        const std::uint64_t n = m.matrix->getTotalChannels();
        for (std::uint64_t i = 0; i < n; ++i) {
            SignalPtr leaf = childOf(m.matrix);
            leaf->setDimensions(dims);
            std::vector<std::uint64_t> channel;
            std::uint64_t rest = i;
            for (const int d : dims) {
                channel.push_back(rest % static_cast<std::uint64_t>(d) + 1);
                rest /= static_cast<std::uint64_t>(d);
            }
            leaf->setChannel(channel);
            m.leaves.push_back(leaf);
        }
        return m;
    }

    static void setInt(kiv::Signal& s, const std::string& property, std::int32_t value) {
        s.getImplObjectRef()->setPropertyInt32(property, value);
    }
    static std::int32_t getInt(kiv::Signal& s, const std::string& property) {
        return s.getImplObjectRef()->getPropertyInt32(property);
    }

    // Chunk bookkeeping a write-back or rebuild must replace, so a zero
    // written is seen: newest time 99.5, the counts 99, MinMaxDirectReadOkay 1.
    static void dirty(kiv::Signal& s) {
        kiv::ObjectRef& row = *s.getImplObjectRef();
        row.setPropertyReal64(kiv::strings::SimTimeOfNewestPoint, 99.5);
        row.setPropertyInt32(kiv::strings::NumBytesInLastChunk, 99);
        row.setPropertyInt32(kiv::strings::LastChunkIndex, 99);
        row.setPropertyInt32(kiv::strings::LargestChunkSize, 99);
        row.setPropertyInt32(kiv::strings::MinMaxDirectReadOkay, 1);
    }

    std::unique_ptr<kiv::Set> newRun() { return std::make_unique<kiv::Set>(repo(), false); }

    // The objects of a class, ascending id.
    std::vector<int> idsOfClass(const std::string& className) {
        Refs found;
        repo().findObjects(className, {}, found);
        return idsOf(found);
    }

    static std::vector<int> idsOf(Refs& refs) {
        std::vector<int> ids;
        for (kiv::ObjectRef& ref : refs) ids.push_back(ref.getObjectID());
        return ids;
    }

    static std::vector<int> idsOf(const std::vector<SignalPtr>& signals) {
        std::vector<int> ids;
        for (const SignalPtr& s : signals) ids.push_back(s ? s->getID() : 0);
        return ids;
    }

private:
    kiv::ObjectManager* manager_ = nullptr;
};

}  // namespace kivtest
