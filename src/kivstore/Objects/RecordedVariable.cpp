// The pending recorded workspace variables and files of a run: written by
// the simulation's libraries, read and cleared by the host.
#include "kivstore/Objects/RecordedVariable.hpp"

#include <orq/ClassHandle.hpp>
#include <orq/ObjectHandle.hpp>
#include <orq/Query.hpp>
#include <vector>

#include "kivstore/ObjectManager/ObjectManager.hpp"
#include "kivstore/ObjectManager/ObjectRef.hpp"
#include "kivstore/core/KivStrings.hpp"

namespace kiv {

// Holds two queries together with the members they are bound to. A step of the record cursor
// overwrites the record members and m_recordObject, and a step of the metadata cursor overwrites
// m_metaName, m_metaNumber, m_metaText and m_metaObject, so values must be copied out before the
// next step. Because the queries keep the addresses of these members, an Impl must stay where it
// was built. The write methods use neither query.
class RecordedVariable::Impl {
public:
    Impl(std::int32_t runID, ObjectManager& manager) : m_manager(manager), m_runID(runID) {}

    bool readNext(VarInfo& info) {
        prepare();
        // The maps are emptied before the search for a record, so they are empty after a false
        // return as well; the other fields of info then keep what they held.
        info.numericMetaData.clear();
        info.textMetaData.clear();
        if (!nextRecord()) return false;
        info.blockPath = m_blockPath;
        info.domain = m_domain;
        info.varName = m_varName;
        info.varFormat = m_varFormat;
        info.fileType = m_fileType;
        info.filePath = m_filePath;
        // An empty file type marks a record that is not a file: it is returned without running the
        // metadata query, and both maps stay empty.
        if (m_fileType.empty()) return true;

        runMetaDataQuery();
        while (m_metaCursor.getNextResult()) {
            // The query result carries no kind for an entry, so the text decides: a non-empty
            // StringValue puts the entry in the text map, otherwise its number goes in the numeric
            // map.
            if (m_metaText.empty()) {
                info.numericMetaData[m_metaName] = m_metaNumber;
            } else {
                info.textMetaData[m_metaName] = m_metaText;
            }
        }
        return true;
    }

    // Continues from where readNext stopped. With three records of which readNext has returned
    // two, just the third is deleted here; clearing records that were already read takes a new
    // object.
    void removeAll() {
        prepare();
        while (nextRecord()) {
            // Metadata of a record without a file type is never read, but it
            // goes with its record all the same: nothing else can reach it.
            runMetaDataQuery();
            // The handles are copied out first because each cursor step overwrites m_metaObject,
            // and so that nothing is deleted while the metadata cursor is still being walked.
            std::vector<orq::ObjectHandle> entries;
            while (m_metaCursor.getNextResult()) entries.push_back(m_metaObject);
            for (const orq::ObjectHandle& entry : entries) entry.deleteObject();
            // The record goes after its entries: should deleting an entry throw, the record is
            // still there to lead to those that remain.
            m_recordObject.deleteObject();
        }
    }

    void writeWksVariable(const std::string& domain, const std::u16string& blockPath, const std::u16string& varName,
                          const std::string& format) {
        // A spec holds the address of its value, and its tag must name the type behind that
        // address. FileType is not among the specs, and it is the property by which readNext tells
        // a file from a variable.
        const std::vector<PropertySpec> specs = {
            PropertySpec(strings::RunID, &m_runID, PropInt32),
            PropertySpec(strings::DomainType, &domain, PropStdString),
            PropertySpec(strings::BlockPath, &blockPath, PropUString),
            PropertySpec(strings::WksVarName, &varName, PropUString),
            PropertySpec(strings::WksVarFormat, &format, PropStdString),
        };
        m_manager.createObject(strings::RecordedVariable, specs, false);
    }

    void writeFileInfo(const std::string& domain, const std::u16string& blockPath, const std::u16string& filePath,
                       const std::string& fileType, const std::unordered_map<std::string, double>& numbers,
                       const std::unordered_map<std::string, std::u16string>& texts) {
        const std::vector<PropertySpec> specs = {
            PropertySpec(strings::RunID, &m_runID, PropInt32),
            PropertySpec(strings::DomainType, &domain, PropStdString),
            PropertySpec(strings::BlockPath, &blockPath, PropUString),
            PropertySpec(strings::FilePath, &filePath, PropUString),
            PropertySpec(strings::FileType, &fileType, PropStdString),
        };
        // The record is created first because its object id links the entries to it. A file with
        // two numbers and one text makes four objects: this record and three RecordedFileMetaData
        // rows. The name RecordedVariable serves both as the class of the record and as the
        // property of an entry that holds this id.
        const std::int32_t recordID = m_manager.createObject(strings::RecordedVariable, specs, true)->getObjectID();
        for (const auto& entry : numbers) {
            m_manager.createObject(strings::RecordedFileMetaData,
                                   {PropertySpec(strings::RecordedVariable, &recordID, PropInt32),
                                    PropertySpec(strings::Name, &entry.first, PropStdString),
                                    PropertySpec(strings::NumericValue, &entry.second, PropReal64)},
                                   false);
        }
        for (const auto& entry : texts) {
            m_manager.createObject(strings::RecordedFileMetaData,
                                   {PropertySpec(strings::RecordedVariable, &recordID, PropInt32),
                                    PropertySpec(strings::Name, &entry.first, PropStdString),
                                    PropertySpec(strings::StringValue, &entry.second, PropUString)},
                                   false);
        }
    }

private:
    // Makes both queries and runs the record query once: the records of the
    // run are those that exist now.
    void prepare() {
        // m_records doubles as the mark that preparation is done. It is set last, so if a step
        // below throws, the next call builds both queries again.
        if (m_records) return;
        const orq::ClassHandle records = m_manager.requireClass(strings::RecordedVariable);
        const orq::ClassHandle entries = m_manager.requireClass(strings::RecordedFileMetaData);
        auto property = [](const orq::ClassHandle& cls, const std::string& name) {
            return ObjectManager::requireProperty(cls, name);
        };

        std::unique_ptr<orq::Query> recordQuery = m_manager.createObjectQuery();
        recordQuery->addConstraint(property(records, strings::RunID), orq::MatchEqual, &m_runID, 0);
        recordQuery->addResultProperty(property(records, strings::BlockPath), &m_blockPath, 0);
        recordQuery->addResultProperty(property(records, strings::DomainType), &m_domain, 0);
        recordQuery->addResultProperty(property(records, strings::WksVarName), &m_varName, 0);
        recordQuery->addResultProperty(property(records, strings::WksVarFormat), &m_varFormat, 0);
        recordQuery->addResultProperty(property(records, strings::FileType), &m_fileType, 0);
        recordQuery->addResultProperty(property(records, strings::FilePath), &m_filePath, 0);
        recordQuery->addResultObject(records, &m_recordObject, 0);

        std::unique_ptr<orq::Query> metaQuery = m_manager.createObjectQuery();
        // The constraint is bound to the address of m_metaOwner, not to a fixed id, which lets one
        // query serve record after record: runMetaDataQuery stores the id there and executes
        // again.
        metaQuery->addConstraint(property(entries, strings::RecordedVariable), orq::MatchEqual, &m_metaOwner, 0);
        metaQuery->addResultProperty(property(entries, strings::Name), &m_metaName, 0);
        metaQuery->addResultProperty(property(entries, strings::NumericValue), &m_metaNumber, 0);
        metaQuery->addResultProperty(property(entries, strings::StringValue), &m_metaText, 0);
        metaQuery->addResultObject(entries, &m_metaObject, 0);

        // The record query runs now, while the metadata query waits until a record supplies its
        // owner id. Moving the unique_ptr below leaves the Query object in place, so the cursor
        // made here still belongs to a live query.
        m_recordCursor = recordQuery->execute();
        m_meta = std::move(metaQuery);
        m_records = std::move(recordQuery);
    }

    // The next record that still exists: a record deleted after the query
    // ran (by another reader's removeAll) is passed over.
    bool nextRecord() {
        while (m_recordCursor.getNextResult()) {
            if (m_recordObject.exists()) return true;
        }
        return false;
    }

    // Needs a current record, so it is called after nextRecord has returned true. The new cursor
    // replaces that of the previous record.
    void runMetaDataQuery() {
        m_metaOwner = m_recordObject.getID();
        m_metaCursor = m_meta->execute();
    }

    // Held by reference: the manager must outlive this object.
    ObjectManager& m_manager;
    std::int32_t m_runID;

    // Each cursor is declared after its query and is therefore destroyed before it.
    std::unique_ptr<orq::Query> m_records;
    orq::Query::Cursor m_recordCursor;
    std::u16string m_blockPath;
    std::string m_domain;
    std::u16string m_varName;
    std::string m_varFormat;
    std::string m_fileType;
    std::u16string m_filePath;
    orq::ObjectHandle m_recordObject;

    std::unique_ptr<orq::Query> m_meta;
    orq::Query::Cursor m_metaCursor;
    // An input of the metadata query, unlike the members after it, which receive its results.
    std::int32_t m_metaOwner = 0;
    std::string m_metaName;
    double m_metaNumber = 0;
    std::u16string m_metaText;
    orq::ObjectHandle m_metaObject;
};

RecordedVariable::RecordedVariable(std::int32_t runID, ObjectManager& manager)
    : m_pImpl(std::make_unique<Impl>(runID, manager)) {}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header merely
// declares.
RecordedVariable::~RecordedVariable() = default;

bool RecordedVariable::readNext(VarInfo& info) { return m_pImpl->readNext(info); }

void RecordedVariable::removeAll() { m_pImpl->removeAll(); }

void RecordedVariable::writeWksVariableToORQ(const std::string& domain, const std::u16string& blockPath,
                                             const std::u16string& varName, const std::string& format) {
    m_pImpl->writeWksVariable(domain, blockPath, varName, format);
}

void RecordedVariable::writeFileInfoToORQ(const std::string& domain, const std::u16string& blockPath,
                                          const std::u16string& filePath, const std::string& fileType,
                                          const std::unordered_map<std::string, double>& numericMetaData,
                                          const std::unordered_map<std::string, std::u16string>& textMetaData) {
    m_pImpl->writeFileInfo(domain, blockPath, filePath, fileType, numericMetaData, textMetaData);
}

}  // namespace kiv
