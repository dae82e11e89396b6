/*
 * Saves a repository, loads the file into a new one and checks that both hold the same things. IDs
 * differ between the two, so objects are turned into text fingerprints that leave IDs out, and
 * these are sorted per class and compared as lists. Sample data is compared in the same way
 * through the signals' own read method. build() fills the source repository with the varied
 * content for the main comparison, while the smaller tests make just what they need.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/variant/apply_visitor.hpp>
#include <intl/convert.hpp>
#include <iomanip>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kivstore/runpak/VexFileFixture.hpp"

namespace kivtest {
namespace {

namespace strings = kiv::strings;

// Properties that hold object ids: compared as "an id" or their plain value
// when they name nothing (0, -1).
bool holdsId(const std::string& className, const std::string& name) {
    // Pairs of class and property, since a name alone isn't enough: the property named by
    // strings::Signal holds an ID in these classes but needn't elsewhere. The FK_ prefix, in
    // contrast, counts in every class.
    static const std::set<std::pair<std::string, std::string>> ids = {
        {strings::Signal, strings::IdOfSignalWhoHasMyData}, {strings::Signal, strings::TmResampledSigID},
        {strings::Signal, strings::TmResampledSigParentID}, {strings::SignalMetric, strings::Signal},
        {strings::TemporalMetaDataChunk, strings::Signal},  {strings::TemporalMetaDataChunk, strings::DataTypeID},
        {strings::RecordedVariable, strings::RunID},
    };
    return name.compare(0, 3, "FK_") == 0 || ids.count({className, name}) != 0;
}

// Turns a property value of any type into text, with an overload for each type that needs its own
// form. The template takes the remaining ones, such as numbers. Quotes and prefixes keep text
// apart from numbers, so '1' and 1 differ.
struct ToText : boost::static_visitor<std::string> {
    std::string operator()(const orq::NoValue&) const { return "none"; }
    std::string operator()(const std::string& s) const { return "'" + s + "'"; }
    std::string operator()(const std::u16string& s) const { return "u'" + intl::to_string(s) + "'"; }
    std::string operator()(hxArray_tag* a) const {
        // Takes ownership of the array and frees it on return, so a value holding an array can be
        // visited just once. Content is compared for character arrays; other arrays show merely
        // that something is there.
        harray::array owned(a);
        return a && hxIsChar(a) ? "hx'" + hxArrayToStdString(a) + "'" : "hx";
    }
    std::string operator()(const orq::BlobSize& b) const { return "blob" + std::to_string(b.size); }
    std::string operator()(const orq::TimePoint&) const { return "time"; }  // no property of the schema
    std::string operator()(const orq::UUID&) const { return "uuid"; }
    template <class T>
    std::string operator()(const T& v) const {
        std::ostringstream out;
        // With 17 significant digits, two different doubles can't print as the same text.
        out << std::setprecision(17) << v;
        return out.str();
    }
};

// One object as text: its values, references by the class they name, ids
// as "id", blobs by their bytes.
std::string fingerprint(kiv::ObjectRef& object) {
    const orq::ClassHandle cls = object.getClassRef();
    const std::string className = object.getObjectType();
    std::ostringstream out;
    // Both repositories list a class's properties by the same schema, so equal objects give equal
    // text.
    for (const std::string& name : cls.getPropertyNames()) {
        const orq::PropertyHandle p = cls.findProperty(name);
        out << name << "=";
        if (p.typeIsClass()) {
            // A multi-valued reference adds its name but no content, so a difference in its
            // members isn't noticed here.
            if (p.isMultiValued()) continue;
            std::unique_ptr<kiv::ObjectRef> target;
            object.getPropertyObject(name, target, "");
            // The target's class is used in place of its ID. This shows that the reference is set,
            // not which object it leads to.
            out << (target ? "->" + target->getObjectType() : "none");
        } else if (holdsId(className, name)) {
            std::int32_t v = object.getPropertyInt32(name);
            // A positive value is a real ID and differs between repositories, so 12 and 40 both
            // print "id". Values such as 0 and -1 mean no object and are printed as they are.
            out << (v > 0 ? "id" : std::to_string(v));
        } else {
            orq::Value v;
            object.getProperty(name, v);
            out << boost::apply_visitor(ToText(), v);
            // The value of a blob property gives just its size, so the bytes need a second read.
            if (boost::get<orq::BlobSize>(&v)) {
                std::vector<char> bytes;
                object.getPropertyBlob(name, bytes);
                out << ":" << std::string(bytes.begin(), bytes.end());
            }
        }
        out << ";";
    }
    return out.str();
}

class VexFileRoundTrip : public VexFileTest {
protected:
    // Fingerprints of every object per class, sorted, for the classes a file holds.
    std::map<std::string, std::vector<std::string>> contents(kiv::ObjectManager& m) {
        // Classes left out of the comparison. A class whose objects the file doesn't carry has to
        // be listed here, or the two repositories would differ.
        static const std::set<std::string> skipped = {
            strings::UUIDTypePair,       strings::InstanceID,        strings::MinMaxOrderIndex,
            strings::DatabaseProperties, strings::OverwriteSet,      strings::RunNameTemplate,
            strings::ActiveSimulation,   strings::PendingSimulation, strings::PausedModel};
        std::map<std::string, std::vector<std::string>> all;
        for (const std::string& className : m.getRepository()->metamodel().findPackage("kiv").getClassNames()) {
            if (skipped.count(className)) continue;
            Refs found;
            m.findObjects(className, {}, found);
            std::vector<std::string>& prints = all[className];
            for (kiv::ObjectRef& o : found) prints.push_back(fingerprint(o));
            // Objects may come back in another order, and sorting makes the lists comparable.
            std::sort(prints.begin(), prints.end());
            // Classes without objects are dropped, so the keys of the result are exactly the
            // classes in use. The reference prints is invalid after this.
            if (prints.empty()) all.erase(className);
        }
        return all;
    }

    // Every signal's samples as text, sorted.
    std::vector<std::string> samples(kiv::ObjectManager& m) {
        std::vector<std::string> out;
        Refs found;
        m.findObjects(strings::Signal, {}, found);
        for (kiv::ObjectRef& row : found) {
            boost::shared_ptr<kiv::Signal> s;
            // A row that can't be opened as a signal adds no entry, so the result can be shorter
            // than the list of rows.
            if (!kiv::Signal::lookupSignal(row.getObjectID(), s, m)) continue;
            kiv::Signal::DataList data;
            kiv::Signal::TimeList times;
            s->getAllData(data, times, true);
            std::ostringstream text;
            for (std::size_t i = 0; i < times.size(); ++i) {
                for (double t : times[i]) text << t << ",";
                // Entry i of the data belongs to entry i of the times. The bytes are taken raw, so
                // sample types such as int16 need no decoding.
                text << "|" << std::string(data[i].begin(), data[i].end()) << "|";
            }
            out.push_back(text.str());
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Runs with signals (doubles, int16 samples, a complex signal, a matrix,
    // a resampled companion, one sharing its holder's samples), metrics and
    // a recorded variable; a comparison run beside them.
    void build() {
        run_ = runOf(kiv::Set::kiv);
        run_->setName(u"first run");
        auto second = runOf(kiv::Set::kiv);
        runs_.push_back(std::move(second));
        SignalPtr speed = signalIn(*run_);
        speed->setName(u"speed");
        doubles(*speed, 1, {0, 0.5});
        doubles(*speed, 2, {1, 1.5});
        doubles(*speed, 3, {2});
        SignalPtr resampled = signalIn(*run_);
        resampled->setName(u"speed (resampled)");
        doubles(*resampled, 1, {0, 1, 2});
        // The two signals name each other through plain ID properties, so the loader has to
        // translate both directions.
        setInt(*resampled, strings::TmResampledSigParentID, speed->getID());
        setInt(*speed, strings::TmResampledSigID, resampled->getID());
        SignalPtr holder = signalIn(*runs_.back());
        holder->setName(u"holder");
        chunk(*holder, 1, {0, 1}, bytesOf(std::vector<std::int16_t>{-3, 7}));
        SignalPtr shared = signalIn(*runs_.back());
        shared->setName(u"shares its holder's samples");
        // This signal gets no chunk of its own and reads its samples through the holder's ID.
        setInt(*shared, strings::IdOfSignalWhoHasMyData, holder->getID());

        // A complex signal with its parts and a 2x2 matrix with its leaves.
        auto inRun = [&](const SignalPtr& signal) {
            // The complex signal and the matrix are made without signalIn, so their parts are put
            // into the run here, with the same two settings signalIn makes.
            int id = run_->getID();
            signal->setParentSetID(&id);
            signal->getImplObjectRef()->setPropertyInt64(strings::InstanceID, kInstance);
        };
        ComplexScalar complex = complexBelow(nullptr);
        for (const SignalPtr& part : {complex.whole, complex.real, complex.imag}) inRun(part);
        doubles(*complex.real, 1, {0, 1});
        Matrix matrix = matrixOf({2, 2});
        inRun(matrix.matrix);
        for (const SignalPtr& leaf : matrix.leaves) inRun(leaf);
        // Just the last of the four leaves gets samples, so leaves without data are covered as
        // well.
        doubles(*matrix.leaves[3], 1, {5});

        std::unique_ptr<kiv::ObjectRef> metric = repo().createObject(strings::SignalMetric, true);
        metric->setPropertyInt32(strings::Signal, speed->getID());
        metric->setPropertyStdString("Name", "max");
        metric->setPropertyReal64(strings::Value, 2.5);
        std::unique_ptr<kiv::ObjectRef> recorded = repo().createObject(strings::RecordedVariable, true);
        recorded->setPropertyInt32(strings::RunID, run_->getID());
        // The last character lies outside the 16-bit range and takes two UTF-16 units, which tests
        // the text conversion in both directions.
        recorded->setPropertyUString(strings::BlockPath, u"model/sub \U0001F600");
        std::unique_ptr<kiv::ObjectRef> unit = repo().createObject(strings::Unit, true);

        // Present when the file is saved, to show that a comparison run and its contents aren't
        // written.
        comparison_ = runOf(kiv::Set::KIVComparison);
        SignalPtr compared = signalIn(*comparison_);
        doubles(*compared, 1, {0, 1});
    }

    std::unique_ptr<kiv::Set> run_;
    std::unique_ptr<kiv::Set> comparison_;
    std::vector<std::unique_ptr<kiv::Set>> runs_;
};

TEST_F(VexFileRoundTrip, AFreshRepositoryGetsTheSameObjectsAndSamples) {
    build();
    save();
    // The comparison run stays behind with its signals, chunks and metadata.
    comparison_->remove();
    kiv::ObjectManager& into = open("fresh.orq");
    into.load(path(), "");
    std::map<std::string, std::vector<std::string>> expected = contents(repo());
    std::map<std::string, std::vector<std::string>> got = contents(into);
    // Chunks by signal: 3 for speed, 1 for the resampled one, 1 for the holder, 1 for the real
    // part and 1 for the matrix leaf make 7. The comparison run's chunk isn't among them.
    EXPECT_EQ(got[strings::Chunk].size(), 7u);
    for (const auto& entry : expected) {
        SCOPED_TRACE(entry.first);
        EXPECT_EQ(got[entry.first], entry.second);
    }
    // The loop above finds missing or changed objects; this one finds classes that exist after the
    // load but not in the source.
    for (const auto& entry : got) EXPECT_TRUE(expected.count(entry.first)) << entry.first;
    EXPECT_EQ(samples(into), samples(repo()));
}

TEST_F(VexFileRoundTrip, EachChunkComesBackWithItsDataAndTimeParts) {
    auto run = runOf(kiv::Set::kiv);
    SignalPtr s = signalIn(*run);
    doubles(*s, 1, {0, 1});
    doubles(*s, 2, {2, 3});
    doubles(*s, 3, {4});
    save();
    kiv::ObjectManager& into = open("fresh.orq");
    into.load(path(), "");
    Refs chunks;
    into.findObjects(strings::Chunk, {}, chunks);
    ASSERT_EQ(chunks.size(), 3u);
    for (kiv::ObjectRef& chunk : chunks) {
        for (const std::string& part : {strings::DataChunk, strings::TimeChunk}) {
            Refs parts;
            // The constraint limits the search to parts that refer to this chunk, so parts
            // attached to the wrong chunk would give 0 or 2 in place of 1.
            into.findObjects(part, {}, parts, {kiv::ObjectConstraint(strings::Chunk, &chunk)});
            EXPECT_EQ(parts.size(), 1u) << part;
        }
    }
}

// Old IDs are mapped anew on each load, so the second load doesn't recognise the objects of the
// first and one run, signal and chunk become two.
TEST_F(VexFileRoundTrip, LoadingTwiceCreatesEverythingTwice) {
    auto run = runOf(kiv::Set::kiv);
    SignalPtr s = signalIn(*run);
    doubles(*s, 1, {0, 1});
    save();
    kiv::ObjectManager& into = open("fresh.orq");
    into.load(path(), "");
    into.load(path(), "");
    for (const std::string& cls : {strings::DataSet, strings::Signal, strings::Chunk, strings::DataChunk}) {
        Refs found;
        into.findObjects(cls, {}, found);
        EXPECT_EQ(found.size(), 2u) << cls;
    }
}

TEST_F(VexFileRoundTrip, OlderFilesGetTheirLargestChunkSizeRecomputed) {
    struct Case {
        const char* version;
        bool recomputed;
    };
    // Versions below 8.5.0 count as older, and so does text that isn't a version. A release name
    // in brackets doesn't affect the comparison.
    const std::vector<Case> cases = {
        {"8.4.0", true}, {"7.9.9 (Old)", true}, {"not a version", true}, {"8.5.0 (Alder)", false}, {"9.0.1", false}};
    auto run = runOf(kiv::Set::kiv);
    SignalPtr s = signalIn(*run);
    doubles(*s, 1, {0, 1, 2});
    doubles(*s, 2, {3});
    dirty(*s);  // LargestChunkSize 99
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        // The version that save() writes into the descriptor comes from this host function, so the
        // same signal can be saved as if by different releases.
        host().returns("version", harray::create(std::string(c.version)));
        save();
        kiv::ObjectManager& into = open("legacy" + std::to_string(n++) + ".orq");
        into.load(path(), "");
        Refs signals;
        into.findObjects(strings::Signal, {}, signals);
        ASSERT_EQ(signals.size(), 1u);
        // The larger chunk has 3 doubles, so a recomputed size is 3 * 8 = 24 bytes. For newer
        // files the stored 99 must come through unchanged, even though it doesn't match the data.
        EXPECT_EQ(signals[0].getPropertyInt32(strings::LargestChunkSize),
                  c.recomputed ? static_cast<std::int32_t>(3 * sizeof(double)) : 99);
    }
}

}  // namespace
}  // namespace kivtest
