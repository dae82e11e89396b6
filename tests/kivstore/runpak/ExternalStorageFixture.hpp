#pragma once

#include <filesystem>
#include <fstream>
#include <fsys/fsys.hpp>
#include <intl/convert.hpp>
#include <iterator>
#include <string>

#include "kivstore/Objects/Signal.hpp"
#include "kivstore/core/KIVInstance.hpp"
#include "kivstore/runpak/SessionFixture.hpp"

namespace kivtest {

// The repository SessionTest::mainRepository names, for helpers outside the fixture.
inline kiv::ObjectManager& processRepository() {
    return *kiv::KIVInstance::getInstance()->getObjectManager(std::string(), std::string());
}

// The main repository with files of the test beside it: user files in the
// test's folder, and the instance's storage folder.
class ExternalStorageTest : public SessionTest {
protected:
    static std::u16string storageFolder() { return kiv::KIVInstance::getInstance()->getTempStorageLocation(); }

    static void writeFile(const std::u16string& path, const std::string& bytes) {
        std::ofstream(intl::to_string(path), std::ios::binary) << bytes;
    }

    static std::string readFile(const std::u16string& path) {
        std::ifstream in(intl::to_string(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // A file of the user, outside the storage folder.
    std::u16string userFile(const std::string& name, const std::string& bytes = "t,v\n0,1\n") const {
        const std::u16string path = intl::to_ustring((tmp() / name).string());
        writeFile(path, bytes);
        return path;
    }

    static bool signalExists(int id) { return kiv::Signal::getSignalFromID(mainRepository(), id) != nullptr; }

    static std::size_t signalCount() { return objectsOf(mainRepository(), kiv::strings::Signal).size(); }
};

}  // namespace kivtest
