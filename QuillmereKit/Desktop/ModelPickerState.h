#pragma once

#include "QuillmereKit/Wire/Catalog.h"

#include <optional>
#include <string>
#include <vector>

namespace qm {

// What the model picker's search field and keyboard highlight hold. The candidates of a list are the
// available models of filtered(list), in that order; only a candidate is ever highlighted.
struct ModelPickerState {
    std::string query;
    std::optional<std::string> highlightedID;

    ModelPickerState() = default;
    explicit ModelPickerState(std::optional<std::string> selectedID) : highlightedID(std::move(selectedID)) {}

    // The models whose display name or description contains the trimmed query, ignoring case and
    // accents (all of them for a blank query): available ones first, each group in catalog order.
    // The identifier is not searched.
    std::vector<CatalogModel> filtered(const std::vector<CatalogModel>& models) const;
    // Moves the highlight `step` candidates on, wrapping at both ends; from no highlight (or one that
    // is not a candidate) to the first candidate, or the last for a negative step.
    void move(long long step, const std::vector<CatalogModel>& models);
    // Keeps a highlight that is a candidate; otherwise highlights the first candidate, if any.
    void reconcile(const std::vector<CatalogModel>& models);

    friend bool operator==(const ModelPickerState&, const ModelPickerState&) = default;
};

namespace CatalogFormatting {
// "$3 input · $15 output per 1M tokens · 131,072 context tokens"; a missing price or context size
// reads "Not provided". Prices are shown exactly as the catalog sent them.
std::string exactMetadata(const CatalogModel& model);
} // namespace CatalogFormatting

} // namespace qm
