#pragma once

#include <cstdint>
#include <kivexport/Export.hpp>
#include <memory>
#include <string>
#include <unordered_map>

namespace kiv {

class ObjectManager;

// The pending workspace variables and files that a simulation recorded for
// one run, kept in the repository until the host collects them. Opens no
// transaction of its own; each write makes its objects in the manager's own.
class KIV_EXPORT RecordedVariable {
public:
    // One pending record as read back. A record with a file type is a file
    // record and carries its metadata entries.
    struct VarInfo {
        std::u16string blockPath;
        std::string domain;
        std::u16string varName;
        std::string varFormat;
        std::u16string filePath;
        std::string fileType;
        std::unordered_map<std::string, double> numericMetaData;
        std::unordered_map<std::string, std::u16string> textMetaData;
    };

    // Touches no repository data.
    RecordedVariable(std::int32_t runID, ObjectManager& manager);
    ~RecordedVariable();
    RecordedVariable(const RecordedVariable&) = delete;
    RecordedVariable& operator=(const RecordedVariable&) = delete;

    // The records of the run are fixed by the first readNext or removeAll:
    // records written later are seen by a new object only. Both walk the
    // same cursor. readNext empties the two metadata maps, then fills info
    // from the next record; false when none is left.
    bool readNext(VarInfo& info);
    // Deletes the records the cursor has not passed yet, each with its
    // metadata records.
    void removeAll();

    void writeWksVariableToORQ(const std::string& domain, const std::u16string& blockPath,
                               const std::u16string& varName, const std::string& format);
    void writeFileInfoToORQ(const std::string& domain, const std::u16string& blockPath, const std::u16string& filePath,
                            const std::string& fileType, const std::unordered_map<std::string, double>& numericMetaData,
                            const std::unordered_map<std::string, std::u16string>& textMetaData);

    class Impl;

private:
    std::unique_ptr<Impl> m_pImpl;
};

}  // namespace kiv
