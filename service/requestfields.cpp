#include "service/requestfields.h"

#include <mutex>

#include "common/servicedocument.h"

namespace {
// The document reader reports through the process-wide last-error record,
// which is not made for concurrent writers; request threads take turns.
std::mutex g_readerLock;
} // namespace

FieldsResult ReadStringFields(const std::string& body, const std::vector<std::string>& keys,
                              std::map<std::string, std::string>& out)
{
    std::lock_guard<std::mutex> lock(g_readerLock);
    ReplyDocument document;
    if (body.empty() || !document.Parse(body.data(), body.size()))
        return FieldsResult::NotADocument;
    std::map<std::string, std::string> fields;
    for (const std::string& key : keys) {
        if (!document.Has(key))
            return FieldsResult::Missing;
        std::string value;
        if (!document.GetBytes(key, value))
            return FieldsResult::WrongType;
        fields[key] = std::move(value);
    }
    out = std::move(fields);
    return FieldsResult::Ok;
}
