#pragma once

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Wire/LocalAccessMode.h"
#include "QuillmereKit/Wire/WebToolSettings.h"

#include <string>
#include <utility>
#include <vector>

namespace qm {

// One function tool as offered to the model. Written whole, every member present; never read back.
struct ToolDefinition {
    struct Property {
        std::string type; // "string", "integer" or "boolean"
        std::string description;
        bool operator==(const Property&) const = default;
    };
    struct Parameters {
        std::string type = "object";
        std::vector<std::pair<std::string, Property>> properties; // written in this order
        std::vector<std::string> required;
        bool additionalProperties = false;
        bool operator==(const Parameters&) const = default;
    };
    struct Function {
        std::string name;
        std::string description;
        Parameters parameters;
        bool operator==(const Function&) const = default;
    };

    std::string type = "function";
    Function function;

    static ToolDefinition make(std::string name, std::string description,
                               std::vector<std::pair<std::string, std::string>> parameterTypes,
                               std::vector<std::string> required);

    // The local tools of a mode, in offering order.
    static std::vector<ToolDefinition> available(LocalAccessMode mode);
    // The whole offer of a turn: nothing without tool calling; otherwise the mode's local tools, then
    // web_search and web_fetch as switched on.
    static std::vector<ToolDefinition> available(LocalAccessMode mode, const WebToolSettings& web, bool toolCalling);

    static const ToolDefinition& readFile();
    static const ToolDefinition& listDirectory();
    static const ToolDefinition& search();
    static const ToolDefinition& editFile();
    static const ToolDefinition& runShell();
    static const ToolDefinition& webSearch();
    static const ToolDefinition& webFetch();

    Json toJson() const;
    bool operator==(const ToolDefinition&) const = default;
};

} // namespace qm
