#pragma once

#include <memory>

#include "kivstore/Objects/AlignCacheMap.hpp"

namespace kiv {

// Fills the identity map of a run from one prepared query over its Signal
// rows (and two small ones per signal for its block-path and PNID rows) on
// the calling thread's main repository. Lives for one pairing of two runs;
// opens no transaction and catches nothing.
class AlignCacheBuilder {
public:
    explicit AlignCacheBuilder(int runID);
    ~AlignCacheBuilder();
    AlignCacheBuilder(const AlignCacheBuilder&) = delete;
    AlignCacheBuilder& operator=(const AlignCacheBuilder&) = delete;

    // The run of the next fillCache.
    void setRunID(int runID);
    void createQuery();
    // Replaces the current run's map; a run that lookupVisibleSet refuses
    // is left as it was.
    void fillCache();
    // The map of a filled run; an empty map for a run never filled.
    const SignalIdentityMap& getRunCache(int runID) const;
    bool isFilled(int runID) const;

private:
    class Impl;
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kiv
