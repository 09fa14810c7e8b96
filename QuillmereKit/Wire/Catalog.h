#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/Result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// One model of the service's catalog. Prices stay the decimal text the service sent.
struct CatalogModel {
    struct Capabilities {
        bool toolCalling = false;
        bool responseFormat = false;
        static Result<Capabilities> fromJson(const Json& value);
        bool operator==(const Capabilities&) const = default;
    };
    struct Pricing { // US dollars per million tokens
        std::optional<std::string> inputUSDPerMTok;
        std::optional<std::string> cachedInputUSDPerMTok;
        std::optional<std::string> outputUSDPerMTok;
        static Result<Pricing> fromJson(const Json& value);
        bool operator==(const Pricing&) const = default;
    };

    std::string id;
    std::string displayName;
    bool available = false;
    std::string description;
    std::optional<Capabilities> capabilities;
    std::optional<std::int64_t> contextTokens;
    std::int64_t maxOutputTokens = 0;
    std::int64_t defaultOutputTokens = 0;
    std::optional<Pricing> pricing;

    static Result<CatalogModel> fromJson(const Json& value);
    bool operator==(const CatalogModel&) const = default;
};

// The catalog endpoint's answer; models in the order the service sent them. One bad entry fails it all.
struct Catalog {
    std::vector<CatalogModel> models;

    static Result<Catalog> fromJson(const Json& value);
    bool operator==(const Catalog&) const = default;
};

} // namespace qm
