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
#include "support/NodeClass.hpp"

using namespace kivtest;
using ::testing::ElementsAre;

namespace {

// value and objects call each other through PropertyVisitor, so an array held by a property is
// walked in depth before the next property. The visited set lasts as long as the walker and
// therefore also covers later calls of value.
class Walker {
public:
    std::vector<std::string> trace;

    void value(const hxArray_tag* v) {
        if (!v) {
            trace.push_back("no value");
        } else if (!omIsHCS(v)) {
            std::string s = hxGetClassName(v);
            // Text and plain scalars add their content, as in "double 3"; other arrays add their
            // class name alone.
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
            // These are turned away before getValue, so their getters are never run and nothing
            // has to be released.
            if (prop->isAbstract() || prop->isStatic() || prop->isDependent() || prop->isGrandfathered() ||
                prop->getMemberGetAccess() == hcs::COSAccessNone) {
                return;
            }
            const char* type = prop->getDataType().getID();
            w_.trace.push_back(std::string("property ") + prop->getName() + " : " + (type ? type : ""));
            // The raw value is on loan from the property: it has to stay valid until the
            // conversion has copied it, and releaseValue has to give it back.
            hcs::COSValue raw = prop->getValue(object_.get());
            hcs::COSConversion toAny = hcs::COSTypeRepository::getConversion(I("any"), type);
            harray::array a(toAny(raw).array);
            pnsvSetLocalScope(a.get());
            w_.value(a.get());
            // release gives up ownership first, so the wrapper does not destroy the array a second
            // time.
            THxArrayDeleter::destroy(a.release());
            prop->releaseValue(raw);
        }

    private:
        Walker& w_;
        hcs::COSInterfacePtr object_;
    };

    void objects(const hxArray_tag* v) {
        const std::size_t n = hxGetNumberOfElements(v);
        // Written before the elements are tested, so an array whose elements are all skipped still
        // leaves this line.
        trace.push_back("objects " + std::to_string(n));
        for (std::size_t i = 0; i < n; ++i) {
            hcs::COSInterfacePtr e = omGetArrayElement(v, i);
            if (!e || e->isDeleted()) continue;
            hcs::COSClass* cls = e->getClass();
            // A class outside packages, or one whose package was removed, has none, so the name
            // can be null.
            const char* pkg = cls->getPackage() ? cls->getPackage()->getName() : nullptr;
            if (pkg && std::strcmp(pkg, "meta") == 0) continue;
            // Marked before the properties are read. A node whose Self leads back to it then stops
            // here; marking it afterwards would recurse without end.
            if (!visited_.insert(e.get()).second) continue;
            trace.push_back(std::string("class ") + cls->getFullName());
            if (cls->isEnumeration()) {
                // The names are read from the whole array and not from element i, so each newly
                // seen element repeats the full list.
                for (std::size_t k = 0; k < omGetNumberOfElementsInUnderlyingArray(v); ++k) {
                    trace.push_back(std::string("member ") + cls->getEnumerationMemberName(v, k));
                }
            }
            PropertyVisitor visitor(*this, e);
            cls->visitProperties(visitor);
            // One visitor serves both passes, so attached properties meet the same filter as
            // declared ones and come after them.
            for (hcs::COSIterator it = e->getPropertyIterator(); it.hasMoreElements();) visitor.visit(it.nextElement());
        }
    }

    std::unordered_set<const void*> visited_;
};

// "demo.Node" (the shared node class), counting the Self values the walk
// gives back.
class Walk : public RegistryTest {
protected:
    void SetUp() override {
        RegistryTest::SetUp();
        demo = hcs::COSPackage::addPackage(new TestPackage("demo"));
        node = demo->addClass(nodeClass(true, "Node", &released), 0);
    }

    hcs::COSPackage* demo = nullptr;
    hcs::COSClass* node = nullptr;
    int released = 0;
};

}  // namespace

TEST_F(Walk, ClassPropertiesThenAttachedPropertiesAndEachObjectOnce) {
    hcs::COSInterfacePtr a = node->newInstance();
    hcs::cosiToObject(a)->addDynamicProperty("Extra", hxCreateDoubleScalar(3));
    // The same object stands at two positions; the visited set drops the second, so its properties
    // appear once.
    harray::array twice(hcs::createObjectArray(*node, {a, a}, 1, 2));

    Walker w;
    w.value(twice.get());
    EXPECT_THAT(w.trace, ElementsAre("objects 2", "class demo.Node",                  //
                                     "property Label : asciiString", "char node",      //
                                     "property Count : int32 scalar", "int32 5",       //
                                     "property Self : demo.Node", "objects 1",         // back to itself: fed once
                                     "property Extra : any", "double 3"));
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
    // Each array leaves just its count line: the first object is skipped for its package, the
    // second because it is deleted.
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
    // Equal members share one object, so the third element is known by then: two elements times
    // three names gives six member lines.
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
    // The string counts as one element but gives an empty handle, so the walk ends after the
    // count.
    EXPECT_THAT(w.trace, ElementsAre("objects 1"));
}
