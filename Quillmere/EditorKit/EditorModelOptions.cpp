/*
 * Builds the record lists behind the editors' project and model menus. Both list builders create
 * their entries through editorOption, so the keys agree, and both begin with an entry whose value
 * is an empty string, meaning that nothing is chosen. No state is kept between calls, so a changed
 * catalog, project list or selection needs a freshly built list.
 */
#include "EditorModelOptions.h"

#include <QCoreApplication>
#include <QVariantMap>

#include <algorithm>

namespace qm::ui {

QVariantMap editorOption(const QVariant& value, const QString& title, bool enabled, const QString& subtitle)
{
    QVariantMap entry{{QStringLiteral("value"), value}, {QStringLiteral("title"), title}, {QStringLiteral("enabled"), enabled}};
    // Without a subtitle the record lacks the key altogether, rather than holding an empty text.
    if (!subtitle.isEmpty())
        entry.insert(QStringLiteral("subtitle"), subtitle);
    return entry;
}

QVariantList editorProjectOptions(const std::vector<Project>& projects)
{
    QVariantList options;
    options.reserve(qsizetype(projects.size()) + 1);
    options.append(editorOption(QString(), QCoreApplication::translate("EditorModelOptions", "No project")));
    for (const Project& project : projects)
        options.append(editorOption(QString::fromStdString(project.id.toString()), QString::fromStdString(project.name)));
    return options;
}

QVariantList editorModelOptions(const std::vector<CatalogModel>& models, const std::string& selection)
{
    QVariantList options;
    options.reserve(qsizetype(models.size()) + 2);
    options.append(editorOption(QString(), QCoreApplication::translate("EditorModelOptions", "Choose a model"), true));
    // Identifiers only: a listed but unavailable model is still present, under its own name.
    const bool listed = std::any_of(models.begin(), models.end(), [&](const CatalogModel& m) { return m.id == selection; });
    // With models a and b and selection c, the list is the empty choice, a disabled c, a, b. With
    // selection a, or an empty one, the extra entry is left out.
    if (!selection.empty() && !listed)
        options.append(editorOption(QString::fromStdString(selection), QCoreApplication::translate("EditorModelOptions", "Unavailable model"), false));
    for (const CatalogModel& model : models) {
        options.append(editorOption(QString::fromStdString(model.id), QString::fromStdString(model.displayName), model.available,
                              model.available ? QString() : QCoreApplication::translate("EditorModelOptions", "Currently unavailable")));
    }
    return options;
}

} // namespace qm::ui
