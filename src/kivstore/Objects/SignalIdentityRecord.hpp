#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv {

// The identity of one signal as the name queries and the alignment of whole
// runs read it in one pass; every number starts at 0 and every text empty.
struct SignalIdentityRecord {
    std::int32_t parentID = 0;
    std::u16string hierarchyReference;
    bool hasChildren = false;
    std::int32_t signalID = 0;
    std::int32_t runID = 0;
    std::vector<std::uint64_t> channelWithParent;
    std::vector<std::uint64_t> channel;
    bool isImagPart = false;
    std::u16string leafBusSignal;
    std::vector<std::u16string> blockPath;
    std::u16string displayName;
    std::vector<std::u16string> pnidPath;
    std::u16string name;
    std::u16string dataSource;
    std::u16string loggedName;
    std::u16string blockSubPath;
    std::string domainType;
    std::int32_t portIndex = 0;
    std::int32_t signalSourceID = 0;
    std::int32_t sourceSignal = 0;
    std::int32_t complexity = 0;
    std::u16string tmMode;
    std::int32_t sourceType = 0;
    std::int32_t isForEach = 0;
    std::int32_t lazyExpand = 0;
};

}  // namespace kiv
