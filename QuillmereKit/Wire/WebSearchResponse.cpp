#include "QuillmereKit/Wire/WebSearchResponse.h"

namespace qm {

qm::Result<WebSearchResponse> WebSearchResponse::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "web search response"));
    QM_TRY(const Json* results, reader.array("results"));
    WebSearchResponse response;
    response.results.reserve(results->size());
    for (const Json& item : *results) {
        QM_TRY(const auto row, JsonObjectReader::from(item, "web search result"));
        Result entry;
        QM_TRY(entry.title, row.string("title"));
        QM_TRY(entry.url, row.string("url"));
        QM_TRY(entry.snippet, row.string("snippet"));
        QM_TRY(entry.published, row.optionalString("published"));
        response.results.push_back(std::move(entry));
    }
    QM_TRY(const auto billing, reader.optionalObject("billing"));
    if (billing) {
        QM_TRY(auto record, BillingUsage::fromJson(**billing));
        response.billing = std::move(record);
    }
    return response;
}

} // namespace qm
