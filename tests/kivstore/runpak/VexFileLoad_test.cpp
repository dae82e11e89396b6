/*
 * Checks how a data file is loaded into a repository, mostly with files written by hand so that
 * broken or unusual content can be tried. The helpers build arrays, join them into a descriptor
 * plus a header and a data variable per object, and writeFile puts them into the fixture's file in
 * that order. A test then loads the file, usually into a second, empty repository, and looks at
 * the objects created there. Arrays pass from the builders to writeFile, which destroys them, so a
 * field list can be written just once.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <orq/HostArrayValue.hpp>
#include <string>
#include <utility>
#include <vector>

#include "kivstore/runpak/VexFileFixture.hpp"
#include "kivstore/runpak/VexFileSerializer.hpp"
#include "support/RaisedId.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;
using Names = std::vector<std::string>;

// Struct fields by name, for files written by hand.
using Fields = std::vector<std::pair<std::string, hxArray*>>;

// Makes a 1x1 struct whose field order is the order of the list, which matters for the descriptor.
// The name pointers borrow from the list, so it must live until the struct is created. The values
// become part of the struct, and callers destroy the struct alone.
hxArray* structOf(const Fields& fields) {
    std::vector<const char*> names;
    for (const auto& f : fields) names.push_back(f.first.c_str());
    hxArray* s = hxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
    for (std::size_t i = 0; i < fields.size(); ++i) hxSetFieldByNumber(s, 0, static_cast<int>(i), fields[i].second);
    return s;
}

hxArray* num(double v) { return hxCreateDoubleScalar(v); }
hxArray* int32(std::int32_t v) {
    hxArray* a = hxCreateNumericMatrix(1, 1, HX_INT32_CLASS, HX_REAL);
    std::memcpy(hxGetData(a), &v, sizeof v);
    return a;
}
hxArray* text(const std::string& s) { return hxCreateString(s); }

class VexFileLoad : public VexFileTest {
protected:
    // Writes the variables, in order, to the fixture's file.
    void writeFile(const Fields& variables) {
        // Writing starts the file anew, so a loop over cases can reuse the same path. A failed
        // ASSERT in here leaves this helper but not the test that called it.
        vexapi::VEXFile* file = vexapi::vexOpen(path(), "w");
        ASSERT_NE(file, nullptr);
        for (const auto& v : variables) {
            EXPECT_EQ(vexapi::vexPutVariable(file, v.first.c_str(), v.second), 0) << v.first;
            // The array is destroyed once it has been put into the file. The pointers left in the
            // caller's list must not be used again.
            hxDestroyArray(v.second);
        }
        ASSERT_EQ(vexapi::vexClose(file), 0);
    }

    // A descriptor the loader accepts: exactly Version and DatabaseID, in that order and both
    // text. The default version is recent enough that the load doesn't recompute chunk sizes.
    static std::pair<std::string, hxArray*> descriptor(const std::string& version = "8.5.0 (Alder)") {
        return {"KVRDescriptor", structOf({{"Version", text(version)}, {"DatabaseID", text("db")}})};
    }

    // The header and data variables of one object.
    static Fields object(int oldId, const std::string& className, Fields values) {
        // The variable names use the serializer's own ID text, so they match what the loader looks
        // for.
        const std::string id = kiv::VexFileSerializer::idText(oldId);
        // OLDID goes in front of the given values. The list was passed by value, so the caller's
        // copy is unchanged.
        values.insert(values.begin(), {"OLDID", num(oldId)});
        return {{"header" + id, structOf({{"ID", num(oldId)}, {"Type", text(className)}})},
                {"data" + id, structOf(values)}};
    }

    // Keeps the order of the parts, and so the order of variables in the file. Just the pointers
    // are copied; the arrays stay shared with the parts.
    static Fields join(std::vector<Fields> parts) {
        Fields all;
        for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

    // Opened on first use and then kept for the whole test, so several loads in one test add to
    // the same repository.
    kiv::ObjectManager& fresh() {
        if (!fresh_) fresh_ = &open("fresh.orq");
        return *fresh_;
    }

    void load(kiv::ObjectManager& into, const std::string& text = std::string()) { into.load(path(), text); }

    // Each reference found is looked up again by ID to get an object the caller owns, which stays
    // usable after the result list is gone.
    std::vector<std::unique_ptr<kiv::ObjectRef>> objectsOfClass(kiv::ObjectManager& m, const std::string& cls) {
        Refs found;
        m.findObjects(cls, {}, found);
        std::vector<std::unique_ptr<kiv::ObjectRef>> out;
        for (kiv::ObjectRef& ref : found) {
            out.push_back(m.findObject(ref.getObjectID(), cls));
        }
        return out;
    }

    std::size_t count(kiv::ObjectManager& m, const std::string& cls) {
        Refs found;
        m.findObjects(cls, {}, found);
        return found.size();
    }

private:
    kiv::ObjectManager* fresh_ = nullptr;
};

// Each case breaks one rule of the descriptor: it is missing, has a third field, has its fields
// swapped, has a number for the version, or isn't a struct at all.
TEST_F(VexFileLoad, InvalidDescriptorsLeaveTheRepositoryUnchanged) {
    struct Case {
        const char* what;
        Fields variables;
    };
    std::vector<Case> cases;
    cases.push_back({"no descriptor", object(1, strings::Unit, {})});
    cases.push_back(
        {"third field",
         {{"KVRDescriptor", structOf({{"Version", text("8.5.0")}, {"DatabaseID", text("db")}, {"More", num(1)}})}}});
    cases.push_back(
        {"DatabaseID first", {{"KVRDescriptor", structOf({{"DatabaseID", text("db")}, {"Version", text("8.5.0")}})}}});
    cases.push_back(
        {"number in Version", {{"KVRDescriptor", structOf({{"Version", num(8.5)}, {"DatabaseID", text("db")}})}}});
    cases.push_back({"descriptor not a struct", {{"KVRDescriptor", text("8.5.0")}}});
    // A visible comparison run that a load would delete first.
    auto comparison = runOf(kiv::Set::KIVComparison);
    comparison->setVisible(true);
    // Counted with the comparison run present. A load that deleted such runs before checking the
    // descriptor would lower this number and fail the comparison below.
    const std::size_t runs = count(repo(), strings::DataSet);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(c.variables);
        EXPECT_EQ(raisedId([&] { load(repo()); }), "kivstore:kvr:InvalidFile");
        EXPECT_EQ(count(repo(), strings::DataSet), runs);
        // The first case does hold a valid Unit object, so a count of zero shows that nothing is
        // created without a descriptor.
        EXPECT_EQ(count(repo(), strings::Unit), 0u);
    }
}

TEST_F(VexFileLoad, AnUnreadableFileIsReported) {
    // No file has been written yet, so this is the case of a missing file.
    EXPECT_EQ(raisedId([&] { load(repo()); }), "kivstore:kvr:CouldNotReadVexFile");
    { std::ofstream(pathUtf8()) << "not an archive"; }
    // The braces above end the stream's life, which puts its text on disk before this load reads
    // it.
    EXPECT_EQ(raisedId([&] { load(repo()); }), "kivstore:kvr:CouldNotReadVexFile");
}

// The file holds nothing but a descriptor, so every change seen in the repository comes from the
// clean-up that a load does first.
TEST_F(VexFileLoad, ComparisonRunsAndThisInstancesPlottedComparisonsGoFirst) {
    auto comparison = runOf(kiv::Set::KIVComparison);
    comparison->setVisible(true);
    SignalPtr comparisonSignal = signalIn(*comparison);
    doubles(*comparisonSignal, 1, {0, 1});
    // This run gets no signals, so the checks for empty Signal and Chunk classes at the end
    // concern the comparison run alone.
    auto plain = runOf(kiv::Set::kiv);
    std::unique_ptr<kiv::ObjectRef> mine = repo().createObject(strings::PlottedComparisonSignal, true);
    mine->setPropertyInt64(strings::InstanceID, kInstance);
    std::unique_ptr<kiv::ObjectRef> theirs = repo().createObject(strings::PlottedComparisonSignal, true);
    // The 7 has to differ from kInstance, since this object stands for another instance's and must
    // survive.
    theirs->setPropertyInt64(strings::InstanceID, 7);
    writeFile({descriptor()});
    load(repo());
    boost::shared_ptr<kiv::Set> found;
    EXPECT_FALSE(kiv::Set::lookupSet(comparison->getID(), found, repo()));
    EXPECT_TRUE(kiv::Set::lookupSet(plain->getID(), found, repo()));
    EXPECT_EQ(idsOfClass(strings::PlottedComparisonSignal), std::vector<int>{theirs->getObjectID()});
    // The comparison run went with its signal and chunks.
    EXPECT_TRUE(idsOfClass(strings::Signal).empty());
    EXPECT_TRUE(idsOfClass(strings::Chunk).empty());
}

TEST_F(VexFileLoad, ReferencesResolveToNewIdsWhateverTheOrder) {
    // 1 refers forward to 2, 2 back to 1: each is created once and refers to the other.
    writeFile(join({{descriptor()},
                    object(1, strings::Signal, {{strings::SourceSignal, num(2)}}),
                    object(2, strings::Signal, {{strings::SourceSignal, num(1)}}),
                    object(3, strings::Signal, {{strings::SourceSignal, num(3)}})}));
    load(fresh());
    auto signals = objectsOfClass(fresh(), strings::Signal);
    ASSERT_EQ(signals.size(), 3u);
    // Maps the new ID of a signal to the new ID it refers to. If the load gave out 4, 5 and 6, the
    // map would be 4 to 5, 5 to 4 and 6 to 6: one pair and one self-reference.
    std::map<int, int> refersTo;
    for (auto& s : signals) {
        std::unique_ptr<kiv::ObjectRef> target;
        s->getPropertyObject(strings::SourceSignal, target, "");
        ASSERT_TRUE(target);
        refersTo[s->getObjectID()] = target->getObjectID();
    }
    int selfReferring = 0;
    for (auto& [id, target] : refersTo) {
        if (id == target) {
            ++selfReferring;
        } else {
            // The target must point back. A signal created twice, or a reference left on an old
            // ID, would break this symmetry.
            EXPECT_EQ(refersTo[target], id);
        }
    }
    EXPECT_EQ(selfReferring, 1);
}

// Two kinds of ID are covered. A foreign key whose old ID has no header keeps the value of a new
// object, while an ID property that names no object becomes -1. A foreign key of 0 stays 0.
TEST_F(VexFileLoad, ForeignKeysAndIdPropertiesGoThroughTheIdMap) {
    writeFile(join({{descriptor()},
                    object(10, strings::Signal,
                           {{strings::FK_Parent, num(0)},
                            {strings::FK_SetID, num(999)},  // no header: left as created
                            {strings::IdOfSignalWhoHasMyData, num(11)},
                            {strings::TmResampledSigID, num(12345)},  // names no object
                            {strings::TmResampledSigParentID, num(NAN)}}),
                    object(11, strings::Signal, {{strings::FK_Parent, num(10)}})}));
    load(fresh());
    auto signals = objectsOfClass(fresh(), strings::Signal);
    ASSERT_EQ(signals.size(), 2u);
    kiv::ObjectRef* ten = nullptr;
    kiv::ObjectRef* eleven = nullptr;
    // New IDs aren't known in advance, so the signals are told apart by their parent: 0 for old ID
    // 10, and the new ID of 10 for old ID 11. The pointers borrow from the signals list.
    for (auto& s : signals) (s->getPropertyInt32(strings::FK_Parent) == 0 ? ten : eleven) = s.get();
    ASSERT_TRUE(ten && eleven);
    // An object nobody has set anything on supplies the expected default, so the test needn't know
    // its value.
    std::unique_ptr<kiv::ObjectRef> blank = fresh().createObject(strings::Signal, false);
    EXPECT_EQ(ten->getPropertyInt32(strings::FK_SetID), blank->getPropertyInt32(strings::FK_SetID));
    EXPECT_EQ(ten->getPropertyInt32(strings::IdOfSignalWhoHasMyData), eleven->getObjectID());
    EXPECT_EQ(eleven->getPropertyInt32(strings::FK_Parent), ten->getObjectID());
    EXPECT_EQ(ten->getPropertyInt32(strings::TmResampledSigID), -1);
    EXPECT_EQ(ten->getPropertyInt32(strings::TmResampledSigParentID), -1);
}

TEST_F(VexFileLoad, KivAndOndulonReportThroughTheWebClientFactory) {
    TrackerLog& log = trackFactories({"web_client", "other"});
    writeFile(join({{descriptor()}, object(1, strings::Unit, {}), object(2, strings::Unit, {})}));
    // One file is loaded four times into the same repository. The first two texts report to
    // web_client, "other" to the factory of its own name, and the empty text to none, which makes
    // three records in load order.
    for (const char* text : {"ondulon", "kiv", "other", ""}) load(fresh(), text);
    ASSERT_EQ(log.trackers.size(), 3u);
    const char* expected[] = {"web_client", "web_client", "other"};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log.trackers[i].factory, expected[i]);
        EXPECT_EQ(log.trackers[i].total, 3u);  // two headers and the start
        // The value ends at the total: 1 for the start plus 2 headers gives 3.
        EXPECT_EQ(log.trackers[i].value, 3u);
        EXPECT_EQ(log.trackers[i].lastStep, 1u);
    }
}

TEST_F(VexFileLoad, TheTextGivesLoadedRunsToOndulonOrKeepsTheirApplication) {
    struct Case {
        const char* text;
        int application;
    };
    // The file has the same content in both rounds, so a difference in the resulting application
    // comes from the text passed to the load.
    for (const Case& c : {Case{"ondulon", kiv::Set::ondulon}, Case{"kiv", kiv::Set::kiv}}) {
        SCOPED_TRACE(c.text);
        writeFile(join({{descriptor()}, object(5, strings::DataSet, {{strings::Application, int32(0)}})}));
        // A repository per case, such as apps_kiv.orq, keeps the count of runs at one.
        kiv::ObjectManager& into = open(std::string("apps_") + c.text + ".orq");
        load(into, c.text);
        auto runs = objectsOfClass(into, strings::DataSet);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0]->getPropertyInt32(strings::Application), c.application);
    }
}

// The stored 2 marks a comparison run. The loader still creates the object, but leaves Application
// at its default and sets the deletion mark.
TEST_F(VexFileLoad, AComparisonRunIsCreatedWithoutItsApplicationAndMarkedForDeletion) {
    writeFile(join({{descriptor()}, object(5, strings::DataSet, {{strings::Application, int32(2)}})}));
    load(fresh());
    auto runs = objectsOfClass(fresh(), strings::DataSet);
    ASSERT_EQ(runs.size(), 1u);
    // Created after the runs were collected, so it doesn't disturb the size check above.
    std::unique_ptr<kiv::ObjectRef> blank = fresh().createObject(strings::DataSet, false);
    EXPECT_EQ(runs[0]->getPropertyInt32(strings::Application), blank->getPropertyInt32(strings::Application));
    EXPECT_EQ(runs[0]->getPropertyInt32(strings::MarkedForDelete), 1);
}

TEST_F(VexFileLoad, AbsAndRelOverrideTheGlobalToleranceUnlessAStoredValueFollows) {
    struct Case {
        const char* what;
        Fields values;
        std::int32_t expected;
    };
    std::unique_ptr<kiv::ObjectRef> blank = repo().createObject(strings::Signal, false);
    // The value a new signal has is what must remain when a tolerance of 0 overrides nothing.
    const std::int32_t untouched = blank->getPropertyInt32(strings::OverrideGlobalTol);
    std::vector<Case> cases = {
        {"Abs 0.001", {{strings::Abs, num(0.001)}}, 1},
        {"Rel 0.5", {{strings::Rel, num(0.5)}}, 1},
        {"Abs 0", {{strings::Abs, num(0)}}, untouched},
    };
    Names props = repo().findClass(strings::Signal).getPropertyNames();
    // Which write wins depends on the order of the class's properties. If OverrideGlobalTol comes
    // after Abs, the stored 0 replaces the 1 that Abs caused; if it comes before, Abs sets 1 last.
    // The expected value is worked out from the schema instead of being fixed.
    const bool overrideAfterAbs = std::find(props.begin(), props.end(), strings::OverrideGlobalTol) >
                                  std::find(props.begin(), props.end(), strings::Abs);
    cases.push_back({"Abs 0.001 and a stored OverrideGlobalTol 0",
                     {{strings::Abs, num(0.001)}, {strings::OverrideGlobalTol, int32(0)}},
                     overrideAfterAbs ? 0 : 1});
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(join({{descriptor()}, object(1, strings::Signal, c.values)}));
        // Cases load into tol0.orq, tol1.orq and so on, so each finds exactly one signal.
        kiv::ObjectManager& into = open("tol" + std::to_string(n++) + ".orq");
        load(into);
        auto signals = objectsOfClass(into, strings::Signal);
        ASSERT_EQ(signals.size(), 1u);
        EXPECT_EQ(signals[0]->getPropertyInt32(strings::OverrideGlobalTol), c.expected);
    }
}

TEST_F(VexFileLoad, LoadedObjectsBelongToThisInstance) {
    // The file claims instance 99, and the load has to replace it with the ID of the repository it
    // loads into.
    hxArray* other = hxCreateNumericMatrix(1, 1, HX_INT64_CLASS, HX_REAL);
    *static_cast<std::int64_t*>(hxGetData(other)) = 99;
    writeFile(join({{descriptor()}, object(1, strings::Signal, {{strings::InstanceID, other}})}));
    load(fresh());
    auto signals = objectsOfClass(fresh(), strings::Signal);
    ASSERT_EQ(signals.size(), 1u);
    EXPECT_EQ(signals[0]->getPropertyInt64(strings::InstanceID), static_cast<std::int64_t>(fresh().getInstanceID()));
}

TEST_F(VexFileLoad, ABlobFieldThatIsNotOneRowOfBytesIsAnInvalidFile) {
    struct Case {
        const char* what;
        hxArray* value;
    };
    // The double row has the right shape but the wrong class, the two rows of bytes have the right
    // class but the wrong shape, and the text is one row of characters, not bytes.
    std::vector<Case> cases = {
        {"double row", hxCreateDoubleMatrix(1, 4, HX_REAL)},
        {"two rows of bytes", hxCreateNumericMatrix(2, 4, HX_UINT8_CLASS, HX_REAL)},
        {"text", text("abcd")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(join({{descriptor()}, object(1, strings::Signal, {{strings::Dimensions, c.value}})}));
        EXPECT_EQ(raisedId([&] { load(fresh()); }), "kivstore:kvr:InvalidFile");
        // The same repository serves all three cases, so a signal left behind by a failed load
        // would show up here.
        EXPECT_EQ(count(fresh(), strings::Signal), 0u);
    }
}

// Headers 1 to 6 each have one flaw: text as ID, a number as type, an infinite ID, an ID of 4e10
// that exceeds the 32-bit limit of 2147483647, no type, and a class that isn't loaded. Object 7 is
// well formed except for two unusable references, and it is still created, which gives the single
// signal.
TEST_F(VexFileLoad, MalformedHeadersAndIdsArePassedOver) {
    writeFile(join({{descriptor()},
                    {{"header1", structOf({{"ID", text("1")}, {"Type", text(strings::Signal)}})},
                     {"header2", structOf({{"ID", num(2)}, {"Type", num(5)}})},
                     {"header3", structOf({{"ID", num(INFINITY)}, {"Type", text(strings::Signal)}})},
                     {"header4", structOf({{"ID", num(4e10)}, {"Type", text(strings::Signal)}})},
                     {"header5", structOf({{"ID", num(5)}})},
                     {"header6", structOf({{"ID", num(6)}, {"Type", text(strings::RunNameTemplate)}})}},
                    object(7, strings::Signal, {{strings::SourceSignal, num(NAN)}, {strings::FK_Parent, num(1e12)}})}));
    load(fresh());
    EXPECT_EQ(count(fresh(), strings::Signal), 1u);
    EXPECT_EQ(count(fresh(), strings::RunNameTemplate), 0u);
}

// Unlike a malformed header, which is passed over, a well-formed one with an unknown class name
// ends the load with an error.
TEST_F(VexFileLoad, AnUnknownClassStopsTheLoad) {
    writeFile(join({{descriptor()}, object(1, "NoSuchClassHere", {})}));
    EXPECT_EQ(raisedId([&] { load(fresh()); }), "kivstore:kvr:NoSuchObjectType");
}

TEST_F(VexFileLoad, AHxarrayPropertyTakesItsArrayWhateverItsClass) {
    writeFile(
        join({{descriptor()}, object(1, strings::MetaData, {{strings::HxarrayValue, text("kept as an array")}})}));
    load(fresh());
    auto rows = objectsOfClass(fresh(), strings::MetaData);
    ASSERT_EQ(rows.size(), 1u);
    orq::Value v;
    rows[0]->getProperty(strings::HxarrayValue, v);
    // boost::get yields null if the variant holds another type, so both the pointer and the array
    // behind it are checked before use.
    hxArray_tag* const* array = boost::get<hxArray_tag*>(&v);
    ASSERT_TRUE(array && *array);
    // Takes over the array returned by getProperty, so it is freed when the test ends.
    Owned owned(*array);
    EXPECT_EQ(hxArrayToStdString(owned.get()), "kept as an array");
}

// A stored StorageType of 2 must come back as 3; other objects in the file aren't needed for this.
TEST_F(VexFileLoad, AnOwnedExternalFileBecomesALink) {
    writeFile(join({{descriptor()}, object(1, strings::SignalSource, {{strings::StorageType, int32(2)}})}));
    load(fresh());
    auto sources = objectsOfClass(fresh(), strings::SignalSource);
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(sources[0]->getPropertyInt32(strings::StorageType), 3);
}

TEST_F(VexFileLoad, ALongChainOfReferencesLoads) {
    // Large enough that a loader calling itself once per reference would need 100000 nested calls,
    // which could exhaust the stack.
    const int n = 100000;
    vexapi::VEXFile* file = vexapi::vexOpen(path(), "w");
    ASSERT_NE(file, nullptr);
    // Variables are written and freed one at a time here, so the 200000 arrays of the chain are
    // never in memory together as they would be with writeFile.
    auto put = [&](const std::string& name, hxArray* a) {
        EXPECT_EQ(vexapi::vexPutVariable(file, name.c_str(), a), 0);
        hxDestroyArray(a);
    };
    auto d = descriptor();
    put(d.first, d.second);
    for (int i = 1; i <= n; ++i) {
        // Each signal refers to the next; the first header read pulls the whole chain.
        Fields values = {{"OLDID", num(i)}};
        // The last signal has no reference, which ends the chain.
        if (i < n) values.push_back({strings::SourceSignal, num(i + 1)});
        put("header" + std::to_string(i), structOf({{"ID", num(i)}, {"Type", text(strings::Signal)}}));
        put("data" + std::to_string(i), structOf(values));
    }
    ASSERT_EQ(vexapi::vexClose(file), 0);
    load(fresh());
    EXPECT_EQ(count(fresh(), strings::Signal), static_cast<std::size_t>(n));
}

}  // namespace
}  // namespace kivtest
