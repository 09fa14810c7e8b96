#pragma once

#include "QuillmereKit/Projects/Project.h"
#include "QuillmereKit/Wire/Catalog.h"

#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <string>
#include <vector>

namespace qm::ui {

// One entry of an editor's menu, as the editor kit's pickers read it: { value, title, enabled } and a
// subtitle when there is one.
QVariantMap editorOption(const QVariant& value, const QString& title, bool enabled = true, const QString& subtitle = {});

// The entries of an editor's "Project" menu: "No project" (the empty id) first, then `projects` in
// their order, by identifier and name.
QVariantList editorProjectOptions(const std::vector<Project>& projects);

// The entries of every editor's "Model" menu (EditorModelPicker), as ControlOption records
// ({ value, title, enabled, subtitle }): "Choose a model" (the empty id) first; then, when `selection`
// names an id the catalog does not list, that id as a disabled "Unavailable model", so the stored
// choice stays visible; then the catalog's models in its order, an unavailable one listed but
// disabled and subtitled "Currently unavailable". Linear in the catalog's size.
QVariantList editorModelOptions(const std::vector<CatalogModel>& models, const std::string& selection);

} // namespace qm::ui
