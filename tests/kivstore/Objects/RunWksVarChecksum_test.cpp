/*
 * These tests record the checksum of a workspace value on runs and then look the runs up by it.
 * Checksums are made from double scalars, so equal numbers give equal checksums and different
 * numbers tell runs apart. The runs are created without naming a manager, and their rows are
 * reached through the calling thread's main repository, which the lookup reads as well.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <hostarray/hx.hpp>

#include "kivstore/Objects/RunsFixture.hpp"
#include "kivstore/core/Checksum.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace kivtest {
namespace {

using kiv::Set;
namespace strings = kiv::strings;

kiv::Checksum checksumOf(double value) {
    // The array lives until the returned Checksum has been built; the deleter then frees it.
    const std::unique_ptr<hxArray, THxArrayDeleter> array(hxCreateDoubleScalar(value));
    return kiv::Checksum(array.get());
}

// Runs of the main repository recorded from workspace values; the lookup
// reads the main repository of the calling thread.
class RunWksVarChecksum : public RunsTest {
protected:
    kiv::ObjectManager& main() { return *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string()); }

    std::unique_ptr<kiv::ObjectRef> mainRow(int id) { return main().findObject(id, strings::DataSet); }
};

TEST_F(RunWksVarChecksum, RunIsRecordedWithTheChecksumText) {
    const Set run(true);
    const kiv::Checksum checksum = checksumOf(1);
    run.setWksVarCheckSum(checksum);
    EXPECT_EQ(mainRow(run.getID())->getPropertyStdString(strings::WksVarChecksum), checksum.getString());
}

TEST_F(RunWksVarChecksum, FindsTheVisibleRunsOfThisInstanceWithThatChecksumInQueryOrder) {
    const kiv::Checksum wanted = checksumOf(1);
    const Set first(true);
    const Set second(true);
    const Set otherValue(true);
    const Set hidden(true);
    const Set marked(true);
    const Set otherInstance(true);
    // The runs to be left out receive the wanted checksum too, so each of them can drop out only
    // for its own reason: hidden, marked for deletion, or owned by instance 77.
    for (const Set* run : {&first, &second, &hidden, &marked, &otherInstance}) run->setWksVarCheckSum(wanted);
    otherValue.setWksVarCheckSum(checksumOf(2));
    hidden.setVisible(false);
    mainRow(marked.getID())->setPropertyInt32(strings::MarkedForDelete, 1);
    otherInstance.setInstanceID(77);

    EXPECT_EQ(Set::getSetIDsWithWksVarChecksum(wanted), (std::vector<int>{first.getID(), second.getID()}));
    EXPECT_EQ(Set::getSetIDsWithWksVarChecksum(checksumOf(2)), std::vector<int>{otherValue.getID()});
    EXPECT_TRUE(Set::getSetIDsWithWksVarChecksum(checksumOf(3)).empty());
}

TEST_F(RunWksVarChecksum, ChecksumWithoutDigestFindsNoRunsEvenThoseRecordedWithout) {
    // A null array gives a checksum with empty text, which the assertion below pins down because
    // the rest depends on it. One run stores that empty text and the other stores nothing; neither
    // may be found.
    const kiv::Checksum none(nullptr);
    ASSERT_EQ(none.getString(), "");
    const Set recorded(true);
    recorded.setWksVarCheckSum(none);
    const Set untouched(true);
    EXPECT_TRUE(Set::getSetIDsWithWksVarChecksum(none).empty());
}

}  // namespace
}  // namespace kivtest
