/*
 * Tests the texts and the export struct that a signal produces, and the application name looked up
 * from the set it belongs to. Signals are linked to a set by writing its ID into their row, so a
 * test can place two signals in different sets. Export arrays come back as raw pointers and are
 * wrapped at once in an owner that destroys them. Arrays read from a struct field are not wrapped,
 * as they belong to the struct.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <hostarray/hx.hpp>
#include <memory>
#include <string>
#include <vector>

#include "kivstore/Objects/SignalFixture.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;

class SignalExportTexts : public SignalTest {
protected:
    void SetUp() override {
        // The base call comes first because it opens the repository; until then repo() would
        // dereference a null pointer, and newRun() needs it.
        SignalTest::SetUp();
        run = newRun();
    }
    SignalPtr named(const std::u16string& name) {
        SignalPtr s = make();
        setInt(*s, strings::FK_SetID, run->getID());
        s->setName(name);
        return s;
    }
    std::unique_ptr<kiv::Set> run;
};

using Owned = std::unique_ptr<hxArray, void (*)(hxArray*)>;
Owned own(hxArray* a) {
    return Owned(a, [](hxArray* p) { hxDestroyArray(p); });
}

std::vector<std::int32_t> int32s(const hxArray* a) {
    // ASSERT_EQ cannot be used here, since on failure it returns void and this function returns a
    // vector.
    EXPECT_EQ(hxGetClassID(a), HX_INT32_CLASS);
    std::vector<std::int32_t> v(hxGetNumberOfElements(a));
    // An empty vector may give a null data pointer, which memcpy must not receive even for zero
    // bytes. The empty ForEachDims array takes this path.
    if (!v.empty()) std::memcpy(v.data(), hxGetData(a), v.size() * sizeof(std::int32_t));
    return v;
}

TEST(DimsString, WritesTheListInParentheses) {
    struct Case {
        std::vector<unsigned long> dims;
        std::u16string text;
    };
    // An empty list gives an empty text, not a pair of parentheses.
    for (const Case& c : std::vector<Case>{{{}, u""}, {{1}, u"(1)"}, {{2, 3, 4}, u"(2,3,4)"}}) {
        EXPECT_EQ(kiv::Signal::getDimsString(c.dims), c.text);
        EXPECT_EQ(kiv::Signal::getDimsString(std::vector<int>(c.dims.begin(), c.dims.end())), c.text);
    }
}

TEST_F(SignalExportTexts, EscapedDimsReplaceTheChannelTextOfTheShownName) {
    SignalPtr leaf = named(u"a.b");
    // Channel {2, 3} becomes the suffix _2_3 and the dot in the name stays. The signal without a
    // channel gets no suffix.
    leaf->setChannel({2, 3});
    EXPECT_EQ(leaf->getNameWithEscapedDims(), u"a.b_2_3");
    EXPECT_EQ(named(u"x")->getNameWithEscapedDims(), u"x");
}

TEST_F(SignalExportTexts, ExportStructHoldsTheThirteenFieldsInOrder) {
    SignalPtr s = named(u"x");
    s->setBlockPath({u"m/sub/Blk"});
    s->setIsHiddenBlock(true);
    s->setPortIndex(3);
    s->setExportNames(u"logged", u"orig", u"prop");
    Owned out = own(s->getExportProperties());
    ASSERT_EQ(hxGetNumberOfElements(out.get()), 1u);
    const std::vector<std::string> fields = {
        "Name",    "PortIndex",  "BlockPath",   "Interp",     "Units",      "HasDuplicateTimes", "SSID",
        "SubPath", "DomainType", "ForEachDims", "LoggedName", "SignalName", "PropName"};
    // Stops on a different count, because the loop below uses one index for both lists.
    ASSERT_EQ(hxGetNumberOfFields(out.get()), 13);
    for (int i = 0; i < 13; ++i) EXPECT_EQ(hxGetFieldNameByNumber(out.get(), i), fields[i]);
    auto field = [&](const char* name) { return hxGetField(out.get(), 0, name); };
    EXPECT_EQ(int32s(field("PortIndex")), std::vector<std::int32_t>{3});
    // The hidden block leaves an empty column of texts.
    const hxArray* path = field("BlockPath");
    EXPECT_TRUE(hxIsCell(path));
    EXPECT_EQ(hxGetM(path), 0u);
    EXPECT_EQ(hxGetN(path), 1u);
    // No SSIDNumber entry was set, so the field holds 0 and is not empty.
    EXPECT_EQ(int32s(field("SSID")), std::vector<std::int32_t>{0});
    const hxArray* forEach = field("ForEachDims");
    EXPECT_EQ(hxGetM(forEach), 1u);
    EXPECT_EQ(hxGetN(forEach), 0u);
    EXPECT_EQ(int32s(forEach), std::vector<std::int32_t>{});
}

TEST_F(SignalExportTexts, ExportStructReadsForEachDimsAndTheSSIDEntry) {
    SignalPtr s = named(u"x");
    s->setDimensions(std::vector<int>{2, 3});
    // With this setting the dimensions {2, 3} appear in ForEachDims, which is 1 by 0 in the test
    // above.
    s->setIsForEachSignal(kiv::Signal::FOR_EACH_PARENT);
    s->setMetaData("SSIDNumber", orq::ConstValue(std::int32_t(17)));
    s->setBlockPath({u"m", u"sub/Blk"});
    Owned out = own(s->getExportProperties());
    EXPECT_EQ(int32s(hxGetField(out.get(), 0, "ForEachDims")), (std::vector<std::int32_t>{2, 3}));
    EXPECT_EQ(int32s(hxGetField(out.get(), 0, "SSID")), std::vector<std::int32_t>{17});
    EXPECT_EQ(hxGetM(hxGetField(out.get(), 0, "BlockPath")), 2u);
}

TEST_F(SignalExportTexts, AppNamesComeFromEachSignalsRun) {
    SignalPtr a = named(u"a");
    std::unique_ptr<kiv::Set> other = newRun();
    // Written straight to the set's row, so the lookup has to read the stored value.
    repo().findObject(other->getID(), strings::DataSet)->setPropertyInt32(strings::Application, kiv::Set::ondulon);
    SignalPtr b = make();
    setInt(*b, strings::FK_SetID, other->getID());
    // An empty ID list asks for the signals of the whole repository, here a and b.
    const std::unordered_map<int, std::string> all = kiv::Signal::getAppName(std::vector<int>{}, repo());
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(all.at(a->getID()), "kiv");
    EXPECT_EQ(all.at(b->getID()), "ondulon");
    EXPECT_EQ(kiv::Signal::getAppName(b->getID(), repo()), "ondulon");
    EXPECT_EQ(a->getAppName(), "kiv");
    // An ID without a signal gives an empty text and raises nothing.
    EXPECT_EQ(kiv::Signal::getAppName(987654, repo()), "");
    EXPECT_EQ(kiv::Signal::getAppName(std::vector<int>{a->getID()}, repo()).size(), 1u);
}

}  // namespace
}  // namespace kivtest
