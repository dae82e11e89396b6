#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TempDir.hpp"

// Documents and files a hostile schema folder holds, for the tests of both
// schema readers.
namespace hostilexml {

// An installation root beside a folder outside it, which holds a foreign
// schema file "evil.xml".
struct RootBesideOutside {
    RootBesideOutside() : root(dir.path() / "root"), outside(dir.path() / "outside") {
        std::filesystem::create_directories(root);
        write(outside / "evil.xml",
              R"(<Metamodel metamodelVersion="9"><Package name="evil"><Class name="Foreign"/></Package></Metamodel>)");
    }

    static void write(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << text;
    }

    kivtest::TempDir dir;
    std::filesystem::path root, outside;
};

// A listener on a free local port; it is never accepted from, so a reader
// that fetched from it leaves a connection waiting.
class Listener {
public:
    Listener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            port_ = 0;
            return;
        }
        port_ = ntohs(a.sin_port);
    }
    ~Listener() {
        if (fd_ >= 0) ::close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& file) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/" + file;
    }
    // Whether anyone connected.
    bool contacted() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Ten levels of ten-fold entities: a gigabyte of text when expanded. The
// last level goes where the reader looks (an attribute) or into content.
inline std::string billionLaughs(bool inAttribute) {
    std::string dtd = "<!DOCTYPE Metamodel [\n<!ENTITY lol0 \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        dtd += "<!ENTITY lol" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) dtd += "&lol" + std::to_string(i - 1) + ";";
        dtd += "\">\n";
    }
    dtd += "]>\n";
    if (inAttribute) return dtd + "<Metamodel metamodelVersion=\"&lol9;\"><Package name=\"p\"/></Metamodel>";
    return dtd + "<Metamodel metamodelVersion=\"1\"><Package name=\"p\">&lol9;</Package></Metamodel>";
}

// A general entity naming systemId, referenced in content.
inline std::string externalEntity(const std::string& systemId) {
    return "<!DOCTYPE Metamodel [<!ENTITY ext SYSTEM \"" + systemId +
           "\">]>\n<Metamodel metamodelVersion=\"1\"><Package name=\"p\">&ext;</Package></Metamodel>";
}

// A parameter entity naming systemId, referenced in the document type.
inline std::string externalParameterEntity(const std::string& systemId) {
    return "<!DOCTYPE Metamodel [<!ENTITY % ext SYSTEM \"" + systemId +
           "\"> %ext;]>\n<Metamodel metamodelVersion=\"1\"><Package name=\"p\"/></Metamodel>";
}

// A document type whose external subset is systemId.
inline std::string externalDtd(const std::string& systemId) {
    return "<!DOCTYPE Metamodel SYSTEM \"" + systemId +
           "\">\n<Metamodel metamodelVersion=\"1\"><Package name=\"p\"/></Metamodel>";
}

}  // namespace hostilexml
