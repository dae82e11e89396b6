#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>
#include <kivexport/Export.hpp>

#include "kivstore/ObjectManager/ORM.hpp"
#include "kivstore/datatypes/EnumValueList.hpp"

namespace kiv {

class ObjectManager;
class ObjectRef;
class Signal;

// An enumeration definition stored in the repository: class name, base
// integer type and (value, label) rows, shared by content within one
// repository instance.
class KIV_EXPORT ClassDef : public ORM {
public:
    // Wraps an existing `ClassDefinition` row; no repository access.
    explicit ClassDef(std::unique_ptr<ObjectRef> ref);
    // Finds or creates the definition in the calling thread's main repository.
    ClassDef(const std::string& className, const EnumValueList& values, const std::string& baseClassification);
    // The same in the given repository.
    ClassDef(const std::string& className, const EnumValueList& values, const std::string& baseClassification,
             ObjectManager& om);
    ~ClassDef() override;

    std::int32_t getID() const;
    std::int32_t getCheckSum() const override;
    std::string getName() const;
    std::string getEnumClassification() const;
    // Sorted by value; of two rows with one value the lower-id row counts.
    EnumValueList getOrderedEnumerationDefinition() const;
    boost::unordered_map<int, std::string> getEnumerationDefinition() const;
    // The definition of that name with the highest object id, in the calling
    // thread's main repository; empty when there is none.
    static EnumValueList getEnumerationDefinitionFromClassName(const std::string& className);
    // Same length and, position by position, equal values and labels.
    static bool enumsAreEquivalent(const EnumValueList& a, const EnumValueList& b);
    // Whether the non-null signals carry equivalent enumerations; signals
    // before the first one with a definition do not count.
    static bool verifyAllSignalEnumsAreEquivalent(const std::vector<boost::shared_ptr<Signal>>& signals,
                                                  ObjectManager& om);
    // Deletes the definition, its value rows and the `DataType` rows that
    // refer to it; signals of those rows get the shared "Null" type.
    void remove();

private:
    void init(const std::string& className, const EnumValueList& values, const std::string& baseClassification);
};

}  // namespace kiv
