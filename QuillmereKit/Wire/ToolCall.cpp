/*
 * Converts a tool call between JSON and the struct. Decoding refuses foreign members first, then
 * reads the required ones and hands the nested object to the function's own decoder. Strings are
 * kept as read; ToolOperation::parse judges their content.
 */
#include "QuillmereKit/Wire/ToolCall.h"

#include "QuillmereKit/Wire/ToolOperation.h"

namespace qm {

Result<ToolCall::Function> ToolCall::Function::fromJson(const Json& value)
{
    QM_CHECK(rejectUnknownFields(value, {"name", "arguments"}));
    QM_TRY(const auto reader, JsonObjectReader::from(value, "function"));
    Function function;
    QM_TRY(function.name, reader.string("name"));
    QM_TRY(function.arguments, reader.string("arguments"));
    return function;
}

Json ToolCall::Function::toJson() const
{
    Json json = Json::object();
    json["name"] = name;
    json["arguments"] = arguments;
    return json;
}

Result<ToolCall> ToolCall::fromJson(const Json& value)
{
    // Comes before the reader, so a value that is not an object already fails here as a decoding
    // error.
    QM_CHECK(rejectUnknownFields(value, {"id", "type", "function"}));
    QM_TRY(const auto reader, JsonObjectReader::from(value, "tool_call"));
    ToolCall call;
    QM_TRY(call.id, reader.string("id"));
    QM_TRY(call.type, reader.string("type"));
    QM_TRY(const Json* function, reader.object("function"));
    QM_TRY(call.function, Function::fromJson(*function));
    return call;
}

Json ToolCall::toJson() const
{
    Json json = Json::object();
    json["id"] = id;
    json["type"] = type;
    json["function"] = function.toJson();
    return json;
}

} // namespace qm
