/*
 * Turns a search reply from JSON into rows, then renders those rows as Markdown for the model.
 * Reading stores each string as received; cleaning and escaping happen only during rendering, with
 * different rules for title, address and body text. Anything else that uses the stored rows
 * therefore has to do its own cleaning.
 */
#include "QuillmereKit/Wire/WebSearchResponse.h"

#include "QuillmereKit/Wire/ToolText.h"

namespace qm {

qm::Result<WebSearchResponse> WebSearchResponse::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "web search response"));
    QM_TRY(const Json* results, reader.array("results"));
    WebSearchResponse response;
    response.results.reserve(results->size());
    for (const Json& item : *results) {
        // One malformed row fails the whole response; rows are not skipped.
        QM_TRY(const auto row, JsonObjectReader::from(item, "web search result"));
        // Inside this member, Result names the nested row struct, which hides qm::Result.
        Result entry;
        QM_TRY(entry.title, row.string("title"));
        QM_TRY(entry.url, row.string("url"));
        QM_TRY(entry.snippet, row.string("snippet"));
        QM_TRY(entry.published, row.optionalString("published"));
        response.results.push_back(std::move(entry));
    }
    QM_TRY(const auto billing, reader.optionalObject("billing"));
    // A missing record is fine, but one that is present and fails to parse fails the response,
    // results included.
    if (billing) {
        QM_TRY(auto record, BillingUsage::fromJson(**billing));
        response.billing = std::move(record);
    }
    return response;
}

std::string WebSearchResponse::markdown() const
{
    if (results.empty())
        return "No results.";
    std::string text;
    for (const Result& result : results) {
        if (!text.empty())
            text += "\n\n";
        text += "## [";
        // One line; backslashes doubled before the brackets are escaped, so those stay single.
        for (char c : ToolText::escaped(result.title)) {
            // Line feeds survive the cleaning, so they are flattened here. For example, a\[b]
            // becomes a\\\[b\].
            switch (c) {
            case '\n': text += ' '; break;
            case '\\': text += "\\\\"; break;
            case '[': text += "\\["; break;
            case ']': text += "\\]"; break;
            default: text += c;
            }
        }
        text += "](";
        // The address as received, only made unable to end the link or the line.
        for (char c : result.url) {
            // This loop reads the raw address, so it must handle carriage returns itself: "/a (b)"
            // becomes "/a%20%28b%29".
            switch (c) {
            case '\n': text += "%0A"; break;
            case '\r': text += "%0D"; break;
            case '(': text += "%28"; break;
            case ')': text += "%29"; break;
            case ' ': text += "%20"; break;
            default: text += c;
            }
        }
        text += ")";
        if (result.published)
            text += "\n\nPublished: " + ToolText::escaped(*result.published);
        text += "\n\n" + ToolText::escaped(result.snippet);
    }
    return text;
}

} // namespace qm
