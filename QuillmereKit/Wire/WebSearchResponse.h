#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Wire/BillingUsage.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// The web search endpoint's answer, passed to the web search tool as read.
struct WebSearchResponse {
    struct Result {
        std::string title;
        std::string url;
        std::string snippet;
        std::optional<std::string> published; // absent or null: none
        bool operator==(const Result&) const = default;
    };

    std::vector<Result> results;
    std::optional<BillingUsage> billing; // absent or null: none

    // "results" is required; other members are ignored.
    static qm::Result<WebSearchResponse> fromJson(const Json& value);
    // The results for the model: per result a second-level heading holding a link (the title cleaned
    // and kept on one line, the address unable to end the link), the publication date when given,
    // and the snippet; "No results." when there are none. The billing record plays no part.
    std::string markdown() const;
    bool operator==(const WebSearchResponse&) const = default;
};

} // namespace qm
