#pragma once

#include "QuillmereKit/Wire/Catalog.h"

#include <QString>
#include <QVariantList>

#include <string>
#include <vector>

namespace qm::ui {

// The entries of every editor's "Model" menu (EditorModelPicker), as ControlOption records
// ({ value, title, enabled, subtitle }): "Choose a model" (the empty id) first; then, when `selection`
// names an id the catalog does not list, that id as a disabled "Unavailable model", so the stored
// choice stays visible; then the catalog's models in its order, an unavailable one listed but
// disabled and subtitled "Currently unavailable". Linear in the catalog's size.
QVariantList editorModelOptions(const std::vector<CatalogModel>& models, const std::string& selection);

} // namespace qm::ui
