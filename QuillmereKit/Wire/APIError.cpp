/*
 * Decodes the service's error answers in three layers: text to JSON, wrapper to its "error"
 * object, and that object to its fields. Each layer hands its result to the next, and the first
 * failure ends the chain.
 */
#include "QuillmereKit/Wire/APIError.h"

namespace qm {

Result<APIError> APIError::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "error"));
    APIError error;
    QM_TRY(error.message, reader.string("message"));
    QM_TRY(error.type, reader.optionalString("type"));
    QM_TRY(error.code, reader.optionalString("code"));
    // Only the message is required; the other three stay empty when absent.
    QM_TRY(error.param, reader.optionalString("param"));
    return error;
}

Result<APIError> APIError::fromWrapper(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "body"));
    QM_TRY(const Json* error, reader.object("error"));
    return fromJson(*error);
}

Result<APIError> APIError::decode(std::string_view body)
{
    QM_TRY(const Json value, parseJson(body));
    return fromWrapper(value);
}

} // namespace qm
