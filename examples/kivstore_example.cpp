// The main road of the library, driven as the host would drive it. It grows
// as the library does.
#include <iostream>
#include <string>

#include <bedrock/core/except.hpp>
#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>
#include <intl/convert.hpp>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/Objects/Set.hpp"
#include "kivstore/core/KIVInstance.hpp"

namespace {

// Runs: a few simulations of two models, listed as the run list shows them.
void runs(kiv::ObjectManager& repository) {
    for (const char16_t* model : {u"plant", u"controller", u"plant"}) {
        kiv::Set run(repository, true);
        run.setModel(model);
    }
    boost::ptr_vector<kiv::ObjectRef> listed;
    kiv::Set::getAllVisibleRuns(repository, kiv::Set::AllKIV, listed, 0);
    std::cout << "runs:\n";
    for (kiv::ObjectRef& row : listed) {
        boost::shared_ptr<kiv::Set> run;
        if (!kiv::Set::lookupSet(row.getObjectID(), run, repository)) continue;
        std::cout << "  " << intl::to_string(run->getRunDisplayName()) << "  (run number " << run->getRunNumber()
                  << ")\n";
    }
}

}  // namespace

int main() {
    int status = 0;
    try {
        kiv::ObjectManager& repository =
            *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
        runs(repository);
    } catch (const bedrock::core::except::IMsgIDException& e) {
        std::cerr << "kivstore example failed: " << e.GetID() << "\n";
        status = 1;
    }
    // Shut-down removes the repository files of this process.
    kiv::KIVInstance::getInstance()->uninit();
    return status;
}
