/*
 * Runs the screen state shared by master-detail collections against whichever model is set.
 * Questions about items go through m_collection, which knows the item type, while this class
 * guards against a missing model and emits the signals. Selection lives in the model and comes
 * back as `changed`; only the pending delete is held on this side.
 */
#include "MasterDetailScreen.h"

#include "Quillmere/App/ApplicationModel.h"

namespace qm::ui {

MasterDetailScreen::~MasterDetailScreen() = default;

ApplicationModel* MasterDetailScreen::model() const
{
    return m_model;
}

void MasterDetailScreen::setModel(ApplicationModel* model)
{
    if (m_model == model)
        return;
    m_model = model;
    // The old model's connections go first, so its later signals no longer reach this screen.
    for (const auto& connection : m_connections)
        disconnect(connection);
    m_connections.clear();
    if (m_model) {
        m_connections.push_back(connect(m_model, m_collection->selectionChanged(), this, &MasterDetailScreen::changed));
        follow(*m_model, m_connections);
    }
    Q_EMIT modelChanged();
    modelSet();
    Q_EMIT changed();
}

QString MasterDetailScreen::selection() const
{
    if (!m_model)
        return {};
    const std::optional<Uuid>& id = m_collection->selectedID(*m_model);
    // An identifier that no listed item has is still returned, so this can be non-empty while
    // hasSelection() is false.
    return id ? QString::fromStdString(id->toString()) : QString();
}

void MasterDetailScreen::setSelection(const QString& id)
{
    if (m_model)
        m_collection->select(*m_model, Uuid::parse(id.toStdString()));
}

bool MasterDetailScreen::hasSelection() const
{
    return m_model && m_collection->hasSelected(*m_model);
}

QString MasterDetailScreen::selectedName() const
{
    return m_model ? m_collection->selectedName(*m_model) : QString();
}

QString MasterDetailScreen::selectedInstructions() const
{
    return m_model ? m_collection->selectedInstructions(*m_model) : QString();
}

void MasterDetailScreen::create()
{
    if (m_model)
        m_model->createCollectionItem();
}

void MasterDetailScreen::requestDelete()
{
    if (m_model && m_collection->request(*m_model))
        Q_EMIT deletingChanged();
}

void MasterDetailScreen::cancelDelete()
{
    if (m_collection->cancel())
        Q_EMIT deletingChanged();
}

QCoro::Task<void> MasterDetailScreen::confirmDelete()
{
    // Taking the item ends the question, so deleting() is already false when deletingChanged is
    // emitted, and a second confirmation finds no item and deletes nothing.
    const auto remove = m_collection->takeDelete();
    Q_EMIT deletingChanged();
    return remove(m_model);
}

void MasterDetailScreen::startDelete()
{
    (void)confirmDelete();
}

} // namespace qm::ui
