// libFuzzer target: each input is loaded as a session package on the calling
// thread into the main repository. A load may fail, but a failed load must
// leave the repository exactly as it was (objects of every class and the next
// id); anything else aborts.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "SessionFuzzSupport.hpp"

namespace {

struct Scratch {
    std::string folder;
    std::string input;

    Scratch() {
        char pattern[] = "/tmp/kiv_sessionfuzz_XXXXXX";
        folder = ::mkdtemp(pattern);
        // The main repository and the instance folder live here.
        ::setenv("TMPDIR", folder.c_str(), 1);
        input = folder + "/input.runpak";
        kivfuzz::mainRepository();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Scratch* scratch = new Scratch();
    {
        std::ofstream out(scratch->input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    kiv::ObjectManager& repository = kivfuzz::mainRepository();
    const kivfuzz::Snapshot before = kivfuzz::snapshot(repository);
    bool failed = false;
    try {
        kivfuzz::SessionSerializer serializer(scratch->input);
        kiv::RUNPAKSerializer::IdMap ids;
        serializer.loadNonKIV(ids);
        // What a load made goes again, so the repository stays small.
        for (const auto& entry : ids) {
            boost::shared_ptr<kiv::Set> run;
            if (kiv::Set::lookupSet(entry.second, run, repository)) run->remove();
        }
    } catch (...) {
        failed = true;
    }
    if (failed && kivfuzz::snapshot(repository) != before) {
        std::fprintf(stderr, "a failed load changed the repository\n");
        std::abort();
    }
    return 0;
}
