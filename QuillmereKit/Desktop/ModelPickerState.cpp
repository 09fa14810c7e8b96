/*
 * Narrows a model catalog by a search text, moves a keyboard highlight through the result and
 * formats a model's prices and context size. The highlight is stored as an id and not as an index,
 * so move() and reconcile() rebuild the candidates from the catalog they are given and look the id
 * up again. Nothing is cached between calls.
 */
#include "QuillmereKit/Desktop/ModelPickerState.h"

#include "QuillmereKit/Support/LocalizedStandard.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QString>

namespace qm {

namespace {

// The returned pointers point into `storage`, which the caller must keep alive and unchanged while
// it uses the list.
std::vector<const CatalogModel*> candidates(const ModelPickerState& state, const std::vector<CatalogModel>& models,
                                            std::vector<CatalogModel>& storage)
{
    storage = state.filtered(models);
    std::vector<const CatalogModel*> available;
    for (const auto& model : storage) {
        if (model.available)
            available.push_back(&model);
    }
    return available;
}

std::optional<std::size_t> positionOf(const std::vector<const CatalogModel*>& list, const std::optional<std::string>& id)
{
    if (!id)
        return std::nullopt;
    for (std::size_t index = 0; index < list.size(); ++index) {
        if (list[index]->id == *id)
            return index;
    }
    return std::nullopt;
}

} // namespace

std::vector<CatalogModel> ModelPickerState::filtered(const std::vector<CatalogModel>& models) const
{
    // The query and the model texts go through the same key function, so the plain contains()
    // below compares like with like.
    const QString needle = localizedSearchKey(utf8::toQString(utf8::trimmed(query)));
    std::vector<CatalogModel> available;
    std::vector<CatalogModel> unavailable;
    for (const auto& model : models) {
        const bool matches = needle.isEmpty() || localizedSearchKey(utf8::toQString(model.displayName)).contains(needle)
            || localizedSearchKey(utf8::toQString(model.description)).contains(needle);
        if (matches)
            (model.available ? available : unavailable).push_back(model);
    }
    // Two lists joined at the end keep catalog order within each group without sorting.
    available.insert(available.end(), unavailable.begin(), unavailable.end());
    return available;
}

void ModelPickerState::move(long long step, const std::vector<CatalogModel>& models)
{
    std::vector<CatalogModel> storage;
    const auto list = candidates(*this, models, storage);
    if (list.empty()) {
        highlightedID.reset();
        return;
    }
    const auto count = static_cast<long long>(list.size());
    if (const auto position = positionOf(list, highlightedID)) {
        // Reducing `step` first keeps the sum from overflowing, and adding `count` makes a
        // negative remainder positive. With 5 candidates, position 1 and step -7: 1 - 2 = -1, then
        // -1 + 5 = 4, the last one.
        const long long next = ((static_cast<long long>(*position) + step % count) % count + count) % count;
        highlightedID = list[std::size_t(next)]->id;
    } else {
        // A zero step also lands on the first candidate, and the size of the step does not matter
        // here.
        highlightedID = step >= 0 ? list.front()->id : list.back()->id;
    }
}

void ModelPickerState::reconcile(const std::vector<CatalogModel>& models)
{
    std::vector<CatalogModel> storage;
    const auto list = candidates(*this, models, storage);
    // A highlighted model that has become unavailable is not found either, since the list holds
    // only available ones.
    if (positionOf(list, highlightedID))
        return;
    if (list.empty())
        highlightedID.reset();
    else
        highlightedID = list.front()->id;
}

namespace CatalogFormatting {

namespace {
std::string grouped(std::int64_t value)
{
    // The magnitude in unsigned arithmetic, so the most negative value has one too.
    std::uint64_t magnitude = value < 0 ? std::uint64_t(0) - std::uint64_t(value) : std::uint64_t(value);
    const std::string digits = std::to_string(magnitude);
    std::string text = value < 0 ? "-" : "";
    for (std::size_t index = 0; index < digits.size(); ++index) {
        // A comma goes where the digits left are a multiple of three: in 131072 at index 3, giving
        // "131,072". Index 0 is excluded, or six digits would start with a comma.
        if (index > 0 && (digits.size() - index) % 3 == 0)
            text += ',';
        text += digits[index];
    }
    return text;
}
} // namespace

std::string exactMetadata(const CatalogModel& model)
{
    // The member pointer selects which price to read; missing pricing and a missing single price
    // give the same text.
    const auto price = [&](const std::optional<std::string> CatalogModel::Pricing::*field) {
        if (model.pricing && (*model.pricing).*field)
            return "$" + *((*model.pricing).*field);
        return std::string("Not provided");
    };
    const std::string context = model.contextTokens ? grouped(*model.contextTokens) : std::string("Not provided");
    return price(&CatalogModel::Pricing::inputUSDPerMTok) + " input \u00B7 " + price(&CatalogModel::Pricing::outputUSDPerMTok)
        + " output per 1M tokens \u00B7 " + context + " context tokens";
}

} // namespace CatalogFormatting

} // namespace qm
