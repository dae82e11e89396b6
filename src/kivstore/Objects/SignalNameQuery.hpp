#pragma once

#include <kivexport/Export.hpp>
#include <memory>
#include <string>

namespace kiv {

class ObjectManager;

// Shown names of signals through two prepared queries and a cache of one
// record per signal reached; the records are read once and kept for the
// object's life. One thread at a time.
class KIV_EXPORT SignalNameQuery {
public:
    class Impl;

    explicit SignalNameQuery(ObjectManager& manager);
    ~SignalNameQuery();
    SignalNameQuery(const SignalNameQuery&) = delete;
    SignalNameQuery& operator=(const SignalNameQuery&) = delete;

    // Empty for an id without a row (or without a source row).
    std::u16string getName(int signalID, bool complexDesignation);

private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kiv
