// Opens the process's repository, creates a run and prints what the run list
// shows of it, then has an unknown class refused and catches the failure by
// its type; any other failure prints its message id and exits 1.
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

int main() {
    int status = 1;
    try {
        kiv::ObjectManager& repository =
            *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
        kiv::Set created(repository, true);
        created.setModel(u"consumer");

        boost::ptr_vector<kiv::ObjectRef> listed;
        kiv::Set::getAllVisibleRuns(repository, kiv::Set::AllKIV, listed, 0);
        for (kiv::ObjectRef& row : listed) {
            boost::shared_ptr<kiv::Set> run;
            if (!kiv::Set::lookupSet(row.getObjectID(), run, repository)) continue;
            std::cout << "run " << run->getRunNumber() << ": " << intl::to_string(run->getRunDisplayName()) << "\n";
            status = 0;
        }
        try {
            repository.createObject("NoSuchClass", false);
            status = 1;
        } catch (const bedrock::core::except::IMsgIDException& e) {
            std::cout << "refused: " << e.GetID() << "\n";
        }
    } catch (const bedrock::core::except::IMsgIDException& e) {
        std::cerr << "kivstore consumer failed: " << e.GetID() << "\n";
    }
    kiv::KIVInstance::getInstance()->uninit();
    return status;
}
