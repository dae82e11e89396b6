#pragma once

#include <hostarray/harray.hpp>
#include <hostfn/RecordingInterpreter.hpp>
#include <pndiag/except/ExceptionWithCauses.hpp>
#include <string>
#include <textcatalog/BaseMsgID.hpp>
#include <textcatalog/MessageIds.hpp>
#include <vexapi/vexapi.hpp>

namespace kivtest {

// The host functions the whole-repository file calls: "version" gives the
// host's version text, "load" (file name, pattern) the variables of the file
// whose names match, as one struct. A file "load" cannot read fails it with
// "kivstore:kvr:CouldNotReadVexFile" or "kivstore:kvr:InvalidFile".
inline void registerVexHostFunctions(hostfn::RecordingInterpreter& host, const std::string& version = "8.5.0 (Alder)") {
    host.returns("version", harray::create(version));
    host.on("load", [](int, const hostfn::Inputs& args) {
        const std::u16string path = harray::to_u16string(args.at(0));
        vexapi::VEXFile* file = vexapi::vexOpen(path, "r");
        if (!file)
            throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(msgid::kvr::CouldNotReadVexFile, {path}));
        hostfn::Outputs out;
        try {
            out.emplace_back(vexapi::vexLoadMatching(file, harray::to_string(args.at(1))));
        } catch (const vexapi::Error&) {
            vexapi::vexDiscard(file);
            throw pndiag::except::ExceptionWithCauses(textcatalog::BaseMsgID(msgid::kvr::InvalidFile, {path}));
        }
        vexapi::vexClose(file);
        return out;
    });
}

}  // namespace kivtest
