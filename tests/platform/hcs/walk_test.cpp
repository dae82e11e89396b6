// The walk a value digest makes over class-system objects: each element's
// class, enumeration members, declared properties, then the properties
// attached to the object, with a visited set against cycles. The walker here
// records what it would feed, so the test reads the walk as a list.

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <hcs/hcs.hpp>
#include <hostarray/harray.hpp>
#include <pnsv/strings.hpp>

#include "support/HostDescriptions.hpp"

using namespace kivtest;
using ::testing::ElementsAre;

namespace {

// Two steps alternate: value writes a line for ordinary data and passes object arrays to objects,
// which sends each property's array back to value. A fresh Walker is needed for an independent
// walk, because visited_ is never cleared.
class Walker {
public:
    std::vector<std::string> trace;

    void value(const hxArray_tag* v) {
        if (!v) {
            trace.push_back("no value");
        } else if (!omIsHCS(v)) {
            // The line starts with the class name; a char array then adds its text and a numeric
            // or logical scalar its integer value, so a double of 3 reads "double 3".
            std::string s = hxGetClassName(v);
            if (hxIsChar(v)) s += " " + hxArrayToStdString(v);
            else if (hxIsScalar(v) && (hxIsNumeric(v) || hxIsLogical(v))) s += " " + std::to_string(hxGetScalarInt(v));
            trace.push_back(s);
        } else {
            objects(v);
        }
    }

private:
    class PropertyVisitor : public hcs::COSVisitor<hcs::COSInterface*> {
    public:
        PropertyVisitor(Walker& w, hcs::COSInterfacePtr object) : w_(w), object_(std::move(object)) {}

        void visit(hcs::COSInterface* p) override {
            hcs::COSPropT* prop = hcs::cosiToProp(p);
            // Five tests, matched by the five skipped properties in SetUp. A property turned away
            // here costs no getValue call and owes no releaseValue.
            if (prop->isAbstract() || prop->isStatic() || prop->isDependent() || prop->isGrandfathered() ||
                prop->getMemberGetAccess() == hcs::COSAccessNone) {
                return;
            }
            const char* type = prop->getDataType().getID();
            w_.trace.push_back(std::string("property ") + prop->getName() + " : " + (type ? type : ""));
            // For Self this is a newly made array, and for Label a pointer into the instance data,
            // so the object must live on while the value is in use.
            hcs::COSValue raw = prop->getValue(object_.get());
            hcs::COSConversion toAny = hcs::COSTypeRepository::getConversion(I("any"), type);
            harray::array a(toAny(raw).array);
            pnsvSetLocalScope(a.get());
            w_.value(a.get());
            THxArrayDeleter::destroy(a.release());
            // Each value read is given back once, after the converted copy is gone; for Self this
            // frees the array its getter made.
            prop->releaseValue(raw);
        }

    private:
        Walker& w_;
        hcs::COSInterfacePtr object_;
    };

    void objects(const hxArray_tag* v) {
        const std::size_t n = hxGetNumberOfElements(v);
        trace.push_back("objects " + std::to_string(n));
        for (std::size_t i = 0; i < n; ++i) {
            hcs::COSInterfacePtr e = omGetArrayElement(v, i);
            // Covers two cases: a place that holds no object, as with strings, and an object
            // already deleted, whose data can no longer be read.
            if (!e || e->isDeleted()) continue;
            hcs::COSClass* cls = e->getClass();
            const char* pkg = cls->getPackage() ? cls->getPackage()->getName() : nullptr;
            if (pkg && std::strcmp(pkg, "meta") == 0) continue;
            // insert reports false for a known address. Recording the object ahead of its
            // properties is what ends the cycle: Self yields an array with the same object, which
            // gets no further than this line.
            if (!visited_.insert(e.get()).second) continue;
            trace.push_back(std::string("class ") + cls->getFullName());
            if (cls->isEnumeration()) {
                // k runs over the full array v, so with On, Off, On each element that gets here
                // adds all three names.
                for (std::size_t k = 0; k < omGetNumberOfElementsInUnderlyingArray(v); ++k) {
                    trace.push_back(std::string("member ") + cls->getEnumerationMemberName(v, k));
                }
            }
            PropertyVisitor visitor(*this, e);
            cls->visitProperties(visitor);
            for (hcs::COSIterator it = e->getPropertyIterator(); it.hasMoreElements();) visitor.visit(it.nextElement());
        }
    }

    std::unordered_set<const void*> visited_;
};

struct NodeData {
    std::string label;
    std::int32_t count;
};

// "demo.Node": a label and a count from the instance data, a property that
// refers back to the object itself, and one property of each kind a walk
// leaves out.
class Walk : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        demo = hcs::COSPackage::addPackage(new TestPackage("demo"));
        auto* info = new TestClass("Node");
        // Allocated and freed as NodeData; the void pointer carries no type, so the casts have to
        // agree. The trace expects these values as "char node" and "int32 5".
        info->makeData = [] { return static_cast<void*>(new NodeData{"node", 5}); };
        info->dropData = [](void* d) { delete static_cast<NodeData*>(d); };
        info->properties = [this](hcs::COSClassBuilder& b) {
            b.addProperty(new TestProp("Label", "asciiString", [](hcs::COSInterface* o) {
                hcs::COSValue v;
                // Points into the label held by the object and is not a copy, so it stays valid
                // only as long as the instance data does.
                v.ascii = static_cast<NodeData*>(o->getInstanceData())->label.c_str();
                return v;
            }));
            b.addProperty(new TestProp("Count", "int32 scalar", [](hcs::COSInterface* o) {
                hcs::COSValue v;
                v.i32 = static_cast<NodeData*>(o->getInstanceData())->count;
                return v;
            }));
            auto* self = new TestProp("Self", "demo.Node", [](hcs::COSInterface* o) {
                hcs::COSValue v;
                // Each read makes a new array around the same object, so the value needs the
                // release below or the array would leak.
                v.array = hcs::createObjectArray(hcs::COSInterfacePtr(o));
                return v;
            });
            self->release = [this](hcs::COSValue v) {
                ++released;
                hxDestroyArray(v.array);
            };
            b.addProperty(self);
            for (const char* skipped : {"Abstract", "Static", "Dependent", "Grandfathered", "WriteOnly"}) {
                // The getter would give an empty value, but the filter stops the walk before it is
                // called.
                auto* p = new TestProp(skipped, "double scalar", [](hcs::COSInterface*) { return hcs::COSValue(); });
                // Each comparison is true for one name only, so every property in this loop
                // carries a single reason to be skipped.
                p->abstract = std::strcmp(skipped, "Abstract") == 0;
                p->isStatic_ = std::strcmp(skipped, "Static") == 0;
                p->dependent = std::strcmp(skipped, "Dependent") == 0;
                p->grandfathered = std::strcmp(skipped, "Grandfathered") == 0;
                if (std::strcmp(skipped, "WriteOnly") == 0) p->getAccess = hcs::COSAccessNone;
                b.addProperty(p);
            }
        };
        node = demo->addClass(info, 0);
    }

    hcs::COSPackage* demo = nullptr;
    hcs::COSClass* node = nullptr;
    int released = 0;
};

}  // namespace

TEST_F(Walk, ClassPropertiesThenAttachedPropertiesAndEachObjectOnce) {
    hcs::COSInterfacePtr a = node->newInstance();
    hcs::cosiToObject(a)->addDynamicProperty("Extra", hxCreateDoubleScalar(3));
    harray::array twice(hcs::createObjectArray(*node, {a, a}, 1, 2));

    Walker w;
    w.value(twice.get());
    EXPECT_THAT(w.trace, ElementsAre("objects 2", "class demo.Node",                  //
                                     "property Label : asciiString", "char node",      //
                                     "property Count : int32 scalar", "int32 5",       //
                                     "property Self : demo.Node", "objects 1",         // back to itself: fed once
                                     "property Extra : any", "double 3"));
    // The object is visited once, so Self is read and released once even though the array names
    // the object twice.
    EXPECT_EQ(released, 1);
}

TEST_F(Walk, DeletedObjectsAndClassesOfTheMetaPackageAreLeftOut) {
    hcs::COSPackage* meta = hcs::COSPackage::addPackage(new TestPackage("meta"));
    hcs::COSClass* described = meta->addClass(new TestClass("Class"), 0);
    hcs::COSInterfacePtr gone = node->newInstance();
    hcs::cosiToObject(gone)->deleteObject();
    harray::array m(hcs::createObjectArray(described->newInstance()));
    harray::array d(hcs::createObjectArray(gone));

    Walker w;
    w.value(m.get());
    w.value(d.get());
    EXPECT_THAT(w.trace, ElementsAre("objects 1", "objects 1"));
}

TEST_F(Walk, EnumerationElementsFeedEveryMemberNameOfTheWholeArray) {
    auto* info = new TestClass("Mode");
    info->enumeration = true;
    info->members = [](hcs::COSClassBuilder& b) {
        b.addEnumerationMember("Off");
        b.addEnumerationMember("On");
    };
    hcs::COSClass* mode = demo->addClass(info, 0);
    // Three values but two distinct objects: the last On is the one already seen at index 0.
    harray::array v(hcs::createEnumerationArray(*mode, {"On", "Off", "On"}, 3, 1));

    Walker w;
    w.value(v.get());
    EXPECT_THAT(w.trace, ElementsAre("objects 3",                                        //
                                     "class demo.Mode", "member On", "member Off", "member On",  // element 0
                                     "class demo.Mode", "member On", "member Off", "member On"  // element 1; 2 seen
                                     ));
}

TEST_F(Walk, StringObjectsAreClassSystemValuesWithoutObjectElements) {
    harray::array s(pnsvCreateStringScalar(u"abc"));
    Walker w;
    w.value(s.get());
    // omIsHCS sends the string to objects, where its one element gives an empty handle, so only
    // the count is written.
    EXPECT_THAT(w.trace, ElementsAre("objects 1"));
}
