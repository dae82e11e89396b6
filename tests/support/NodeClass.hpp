#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include <hcs/hcs.hpp>
#include <hostarray/hx.hpp>

#include "support/HostDescriptions.hpp"

namespace kivtest {

// Instance data of a node object; a new node holds {"node", 5}.
struct NodeData {
    std::string label;
    std::int32_t count;

    static NodeData& of(const hcs::COSInterfacePtr& object) {
        return *static_cast<NodeData*>(object->getInstanceData());
    }
};

// A class (of a package "demo", named "Node" unless told) whose objects show
// their instance data as Label (asciiString) and Count (int32 scalar), and
// themselves as Self ("demo.Node"); with withSkipped, one property of each
// kind a walk over the properties leaves out (abstract, static, dependent,
// grandfathered, unreadable), which fail when read. *selfReleases, when
// given, counts the Self values the host gives back.
inline TestClass* nodeClass(bool withSkipped, const char* name = "Node", int* selfReleases = nullptr) {
    auto* info = new TestClass(name);
    info->makeData = [] { return static_cast<void*>(new NodeData{"node", 5}); };
    info->dropData = [](void* d) { delete static_cast<NodeData*>(d); };
    info->properties = [withSkipped, selfReleases](hcs::COSClassBuilder& b) {
        b.addProperty(new TestProp("Label", "asciiString", [](hcs::COSInterface* o) {
            hcs::COSValue v;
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
            v.array = hcs::createObjectArray(hcs::COSInterfacePtr(o));
            return v;
        });
        self->release = [selfReleases](hcs::COSValue v) {
            if (selfReleases) ++*selfReleases;
            hxDestroyArray(v.array);
        };
        b.addProperty(self);
        if (!withSkipped) return;
        for (const char* skipped : {"Abstract", "Static", "Dependent", "Grandfathered", "WriteOnly"}) {
            auto* p = new TestProp(skipped, "double scalar", [](hcs::COSInterface*) -> hcs::COSValue {
                throw std::runtime_error("a skipped property is never read");
            });
            p->abstract = std::strcmp(skipped, "Abstract") == 0;
            p->isStatic_ = std::strcmp(skipped, "Static") == 0;
            p->dependent = std::strcmp(skipped, "Dependent") == 0;
            p->grandfathered = std::strcmp(skipped, "Grandfathered") == 0;
            if (std::strcmp(skipped, "WriteOnly") == 0) p->getAccess = hcs::COSAccessNone;
            b.addProperty(p);
        }
    };
    return info;
}

}  // namespace kivtest
