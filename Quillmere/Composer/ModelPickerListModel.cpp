/*
 * Builds the rows of a searchable model list from a copy of the catalog, the query, the selected
 * id and the highlight. Setting the catalog, the selected id or the query, or a change in the
 * store, first updates m_state or m_models, reconciles the two, then calls rebuild(), which makes
 * a complete new row list and hands it to apply(). Choosing a model changes nothing here: it emits
 * committed() and leaves setting a new selected id to the receiver.
 */
#include "ModelPickerListModel.h"

#include <algorithm>

namespace qm::ui {

ModelPickerListModel::ModelPickerListModel(QObject* parent) : KeyedListModel(parent) {}

qreal ModelPickerListModel::listHeightFor(int visibleRows, bool hasUnavailable, std::optional<qreal> screenHeight)
{
    // Three rows with an unavailable one among them need 32 + 3 * 56 + 8 = 208. On a screen 480
    // high the ceiling is 480 - 290 = 190, so the list gets 190.
    const qreal natural = (hasUnavailable ? headerHeight : 0) + rowHeight * visibleRows + 8;
    const qreal ceiling = screenHeight ? *screenHeight - screenAllowance : heightWithoutScreen;
    // The minimum is applied last and so beats the ceiling: a screen 300 high leaves 10, yet the
    // result is 64. An empty list, with a natural height of 8, gets 64 too.
    return std::max(minimumHeight, std::min({natural, maximumHeight, ceiling}));
}

std::string ModelPickerListModel::details(const CatalogModel& model)
{
    std::string text = model.description;
    text += '\n';
    text += CatalogFormatting::exactMetadata(model);
    if (model.capabilities && model.capabilities->toolCalling)
        text += "\nTool calling";
    if (model.capabilities && model.capabilities->responseFormat)
        text += "\nJSON response format";
    if (!model.available)
        text += "\nCurrently unavailable";
    return text;
}

const std::vector<CatalogModel>& ModelPickerListModel::models() const
{
    return m_models;
}

void ModelPickerListModel::setCatalog(CatalogStore* catalog)
{
    if (m_catalog == catalog)
        return;
    // Without this the previous store would go on calling catalogModelsChanged(). On the first
    // call the handle is empty and disconnecting it does nothing.
    disconnect(m_modelsConnection);
    m_catalog = catalog;
    if (catalog)
        m_modelsConnection = connect(catalog, &CatalogStore::modelsChanged, this, &ModelPickerListModel::catalogModelsChanged);
    // Copied at once, because the signal tells only of later changes; the copy is also what
    // catalogModelsChanged() compares against.
    m_models = catalog ? catalog->models() : std::vector<CatalogModel>();
    m_state.reconcile(m_models);
    rebuild();
    Q_EMIT catalogChanged();
}

void ModelPickerListModel::catalogModelsChanged()
{
    if (!m_catalog || m_catalog->models() == m_models)
        return;
    m_models = m_catalog->models();
    m_state.reconcile(m_models);
    rebuild();
}

void ModelPickerListModel::setSelectedID(const QString& id)
{
    const std::string value = id.toStdString();
    if (value == m_selectedID)
        return;
    m_selectedID = value;
    // The list starts on the chat's model when it can be chosen, else on the first that can.
    m_state.highlightedID = m_selectedID;
    m_state.reconcile(m_models);
    rebuild();
    Q_EMIT selectedIDChanged();
}

void ModelPickerListModel::setQuery(const QString& query)
{
    const std::string value = query.toStdString();
    if (value == m_state.query)
        return;
    // reconcile() and filtered() are passed only the models, so the query has to be in m_state
    // before either runs.
    m_state.query = value;
    m_state.reconcile(m_models);
    rebuild();
    Q_EMIT queryChanged();
}

QString ModelPickerListModel::highlightedID() const
{
    return QString::fromStdString(m_state.highlightedID.value_or(std::string()));
}

int ModelPickerListModel::highlightedRow() const
{
    const auto& list = rows();
    const auto found = std::find_if(list.begin(), list.end(), [](const ModelPickerRowData& row) { return row.highlighted; });
    return found == list.end() ? -1 : int(found - list.begin());
}

void ModelPickerListModel::setScreenHeight(qreal height)
{
    if (qFuzzyCompare(height, m_screenHeight))
        return;
    m_screenHeight = height;
    Q_EMIT screenHeightChanged();
    // The list height is computed on reading, so it needs its own signal. It is sent even when the
    // result stays the same: from 900 to 1000 the ceiling goes from 610 to 710, both above the
    // maximum of 424.
    Q_EMIT listHeightChanged();
}

qreal ModelPickerListModel::listHeight() const
{
    const auto& list = rows();
    const bool hasUnavailable = std::any_of(list.begin(), list.end(), [](const auto& row) { return !row.available; });
    // Only a negative height means no screen; 0 is taken as a real one, whose ceiling of -290
    // yields the minimum.
    return listHeightFor(int(list.size()), hasUnavailable,
                         m_screenHeight >= 0 ? std::optional<qreal>(m_screenHeight) : std::nullopt);
}

QString ModelPickerListModel::emptyText() const
{
    if (!rows().empty())
        return {};
    // The query as typed: a query of spaces over an empty catalog still "matches" nothing.
    return m_state.query.empty() ? tr("No models available") : tr("No matching models");
}

void ModelPickerListModel::move(int step)
{
    m_state.move(step, m_models);
    rebuild();
}

void ModelPickerListModel::commit()
{
    if (m_state.highlightedID)
        choose(QString::fromStdString(*m_state.highlightedID));
}

void ModelPickerListModel::choose(const QString& id)
{
    const std::string value = id.toStdString();
    const auto& list = rows();
    // Looks in the rows rather than in m_models, so a model hidden by the query can't be chosen by
    // its id.
    const bool listed = std::any_of(list.begin(), list.end(),
                                    [&](const ModelPickerRowData& row) { return row.id == value && row.available; });
    if (listed)
        Q_EMIT committed(id);
}

void ModelPickerListModel::hover(const QString& id)
{
    const std::string value = id.toStdString();
    const auto& list = rows();
    const bool available = std::any_of(list.begin(), list.end(),
                                       [&](const ModelPickerRowData& row) { return row.id == value && row.available; });
    if (!available || m_state.highlightedID == value)
        return;
    m_state.highlightedID = value;
    rebuild();
}

void ModelPickerListModel::cancel()
{
    Q_EMIT cancelled();
}

void ModelPickerListModel::rebuild()
{
    const QString highlightedBefore = highlightedID();
    // The height and the count come from the rows, so both must be read before apply() replaces
    // them.
    const qreal heightBefore = listHeight();
    const int countBefore = rowCount();
    const QString emptyBefore = emptyText();
    const std::vector<CatalogModel> visible = m_state.filtered(m_models);
    std::vector<ModelPickerRowData> next;
    next.reserve(visible.size());
    bool headerPlaced = false;
    for (const CatalogModel& model : visible) {
        ModelPickerRowData row;
        row.id = model.id;
        row.name = model.displayName;
        row.caption = model.available ? model.description : "Currently unavailable \u00B7 " + model.description;
        row.details = details(model);
        row.available = model.available;
        row.selected = model.id == m_selectedID;
        row.highlighted = model.available && m_state.highlightedID == model.id;
        // Read before headerPlaced is updated, so just the first unavailable row gets the heading:
        // for available A and unavailable B and C, that is B. A single heading fits only while
        // filtered() puts available models first.
        row.startsUnavailable = !model.available && !headerPlaced;
        headerPlaced = headerPlaced || !model.available;
        next.push_back(std::move(row));
    }
    apply(next);
    if (highlightedID() != highlightedBefore)
        Q_EMIT highlightedIDChanged();
    // The count shares this signal, and the height alone would miss some of its changes: 8 rows
    // need 456 and 9 need 512, but on a tall screen both are cut to 424.
    if (listHeight() != heightBefore || rowCount() != countBefore || emptyText() != emptyBefore)
        Q_EMIT listHeightChanged();
}

QHash<int, QByteArray> ModelPickerListModel::roleNames() const
{
    return {{ModelIdRole, "modelId"},
            {NameRole, "name"},
            {CaptionRole, "caption"},
            {DetailsRole, "details"},
            {AvailableRole, "available"},
            {SelectedRole, "selected"},
            {HighlightedRole, "highlighted"},
            {StartsUnavailableRole, "startsUnavailable"},
            {AccessibleValueRole, "accessibleValue"}};
}

QVariant ModelPickerListModel::roleData(const ModelPickerRowData& row, int role) const
{
    switch (role) {
    case ModelIdRole:
        return QString::fromStdString(row.id);
    case NameRole:
        return QString::fromStdString(row.name);
    case CaptionRole:
        return QString::fromStdString(row.caption);
    case DetailsRole:
        return QString::fromStdString(row.details);
    case AvailableRole:
        return row.available;
    case SelectedRole:
        return row.selected;
    case HighlightedRole:
        return row.highlighted;
    case StartsUnavailableRole:
        return row.startsUnavailable;
    case AccessibleValueRole:
        // Selection comes first: the selected model reads as "Selected" even while it is
        // unavailable.
        return row.selected ? tr("Selected")
                            : row.available ? tr("Available") : tr("Currently unavailable");
    }
    return {};
}

} // namespace qm::ui
