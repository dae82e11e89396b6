#pragma once

#include <string>

#include <kivexport/Export.hpp>
#include <textcatalog/BaseMsgID.hpp>

// Message ids of the signal model that carry arguments, so callers fill the
// slots by constructor instead of spelling component and key.
namespace kivstore {
namespace kvr {

class KIV_EXPORT ChangeSignalTypeInvalid : public textcatalog::BaseMsgID {
public:
    ChangeSignalTypeInvalid() : BaseMsgID(msgid::kvr::ChangeSignalTypeInvalid) {}
};

class KIV_EXPORT PropertyNotSet : public textcatalog::BaseMsgID {
public:
    explicit PropertyNotSet(const std::string& propertyName)
        : BaseMsgID(msgid::kvr::PropertyNotSet, {propertyName}) {}
};

class KIV_EXPORT ConvertSignalSourceUnitInvalid : public textcatalog::BaseMsgID {
public:
    ConvertSignalSourceUnitInvalid(const std::u16string& unit, const std::u16string& requested)
        : BaseMsgID(msgid::kvr::ConvertSignalSourceUnitInvalid, {unit, requested}) {}
};

class KIV_EXPORT SignedDiffSignalTooltip : public textcatalog::BaseMsgID {
public:
    SignedDiffSignalTooltip(const char16_t* first, const std::u16string& second)
        : BaseMsgID(msgid::kvr::SignedDiffSignalTooltip,
                    {std::u16string(first ? first : u""), second}) {}
};

}  // namespace kvr
}  // namespace kivstore
