#include "EditorModelOptions.h"

#include <QVariantMap>

#include <algorithm>

namespace qm::ui {

namespace {

QVariantMap option(const QString& value, const QString& title, bool enabled, const QString& subtitle = {})
{
    QVariantMap entry{{QStringLiteral("value"), value}, {QStringLiteral("title"), title}, {QStringLiteral("enabled"), enabled}};
    if (!subtitle.isEmpty())
        entry.insert(QStringLiteral("subtitle"), subtitle);
    return entry;
}

} // namespace

QVariantList editorModelOptions(const std::vector<CatalogModel>& models, const std::string& selection)
{
    QVariantList options;
    options.reserve(qsizetype(models.size()) + 2);
    options.append(option(QString(), QStringLiteral("Choose a model"), true));
    // Identifiers only: a listed but unavailable model is still present, under its own name.
    const bool listed = std::any_of(models.begin(), models.end(), [&](const CatalogModel& m) { return m.id == selection; });
    if (!selection.empty() && !listed)
        options.append(option(QString::fromStdString(selection), QStringLiteral("Unavailable model"), false));
    for (const CatalogModel& model : models) {
        options.append(option(QString::fromStdString(model.id), QString::fromStdString(model.displayName), model.available,
                              model.available ? QString() : QStringLiteral("Currently unavailable")));
    }
    return options;
}

} // namespace qm::ui
