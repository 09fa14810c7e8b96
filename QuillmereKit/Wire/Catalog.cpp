/*
 * Decodes the model catalog from the outside in: the catalog reads its array, each entry becomes a
 * model, and a model passes its optional capabilities and pricing objects to their own decoders.
 * An error at any depth travels up and ends the whole decode.
 */
#include "QuillmereKit/Wire/Catalog.h"

namespace qm {

Result<CatalogModel::Capabilities> CatalogModel::Capabilities::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "capabilities"));
    Capabilities capabilities;
    // Both flags are required once the object is present, so a capabilities object naming just one
    // of them fails the model.
    QM_TRY(capabilities.toolCalling, reader.boolean("tool_calling"));
    QM_TRY(capabilities.responseFormat, reader.boolean("response_format"));
    return capabilities;
}

Result<CatalogModel::Pricing> CatalogModel::Pricing::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "pricing"));
    Pricing pricing;
    // Each price is optional on its own, so a pricing object may be present with some or all
    // prices unset.
    QM_TRY(pricing.inputUSDPerMTok, reader.optionalString("input_usd_per_mtok"));
    QM_TRY(pricing.cachedInputUSDPerMTok, reader.optionalString("cached_input_usd_per_mtok"));
    QM_TRY(pricing.outputUSDPerMTok, reader.optionalString("output_usd_per_mtok"));
    return pricing;
}

Result<CatalogModel> CatalogModel::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "model"));
    CatalogModel model;
    QM_TRY(model.id, reader.string("id"));
    QM_TRY(model.displayName, reader.string("display_name"));
    QM_TRY(model.available, reader.boolean("available"));
    QM_TRY(model.description, reader.string("description"));
    QM_TRY(const auto capabilities, reader.optionalObject("capabilities"));
    // Without the object the field stays empty, which callers can tell apart from capabilities
    // that are present and both false. The double dereference goes through the optional, then
    // through the pointer it holds.
    if (capabilities) {
        QM_TRY(model.capabilities, Capabilities::fromJson(**capabilities));
    }
    // The context size may be missing, while the two output limits below are required.
    QM_TRY(model.contextTokens, reader.optionalInt64("context_tokens"));
    QM_TRY(model.maxOutputTokens, reader.int64("max_output_tokens"));
    QM_TRY(model.defaultOutputTokens, reader.int64("default_output_tokens"));
    QM_TRY(const auto pricing, reader.optionalObject("pricing"));
    if (pricing) {
        QM_TRY(model.pricing, Pricing::fromJson(**pricing));
    }
    return model;
}

Result<Catalog> Catalog::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "catalog"));
    QM_TRY(const Json* models, reader.array("models"));
    Catalog catalog;
    catalog.models.reserve(models->size());
    for (const Json& entry : *models) {
        QM_TRY(CatalogModel model, CatalogModel::fromJson(entry));
        catalog.models.push_back(std::move(model));
    }
    return catalog;
}

} // namespace qm
