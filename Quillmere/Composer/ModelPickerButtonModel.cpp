/*
 * Drives a model button and its popover from a chat session and a model catalog. Names and texts
 * are not cached but worked out at each read, so stateChanged only tells bindings to read again.
 * Closing runs through setPresented(), whether the cause is a commit, a busy session or a disabled
 * button, and that is where focus is handed back. Catalog loads share one coroutine and differ
 * only in whether hiding the popover can cancel them.
 */
#include "ModelPickerButtonModel.h"

#include "Quillmere/Design/ObservedInput.h"

#include <QQuickWindow>
#include <QScreen>

#include <algorithm>

namespace qm::ui {

ModelPickerButtonModel::ModelPickerButtonModel(QObject* parent) : QObject(parent) {}

qreal ModelPickerButtonModel::popoverWidthFor(std::optional<qreal> windowWidth, std::optional<qreal> screenWidth)
{
    // Each known width can only lower the result: a window of 410 on a screen of 1920 gives
    // min(400, 386, 1896) = 386.
    qreal width = maximumWidth;
    if (windowWidth)
        width = std::min(width, *windowWidth - margin);
    if (screenWidth)
        width = std::min(width, *screenWidth - margin);
    return width;
}

void ModelPickerButtonModel::setSession(ChatSession* session)
{
    if (!assignInput(m_session, session))
        return;
    watch();
    Q_EMIT inputsChanged();
}

void ModelPickerButtonModel::setCatalog(CatalogStore* catalog)
{
    if (!assignInput(m_catalog, catalog))
        return;
    watch();
    Q_EMIT inputsChanged();
}

void ModelPickerButtonModel::setAnchor(QQuickItem* anchor)
{
    if (m_anchor == anchor)
        return;
    // Nothing is recomputed here, because the window and screen are looked up from the anchor
    // whenever they are needed.
    m_anchor = anchor;
    Q_EMIT inputsChanged();
}

void ModelPickerButtonModel::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    busyOrEnabledChanged();
    Q_EMIT inputsChanged();
}

void ModelPickerButtonModel::setPresented(bool presented)
{
    // The early return also means that closing an already closed popover does not ask for the
    // focus again.
    if (m_presented == presented)
        return;
    m_presented = presented;
    Q_EMIT presentedChanged();
    // Whatever closed the popover, the keyboard goes back to the button.
    if (!presented)
        Q_EMIT focusRequested();
}

void ModelPickerButtonModel::watch()
{
    for (const auto& connection : m_watches)
        disconnect(connection);
    m_watches.clear();
    if (m_session) {
        m_watches.push_back(connect(m_session, &ChatSession::isBusyChanged, this, &ModelPickerButtonModel::busyOrEnabledChanged));
        // Streaming and model changes alter only texts, so they pass straight on as stateChanged;
        // busy changes go through the check that may close the popover.
        m_watches.push_back(connect(m_session, &ChatSession::isStreamingChanged, this, &ModelPickerButtonModel::stateChanged));
        m_watches.push_back(connect(m_session, &ChatSession::modelIDChanged, this, &ModelPickerButtonModel::stateChanged));
        // The guarded pointer is already null when this arrives, so usable() is false and an open
        // popover closes.
        m_watches.push_back(connect(m_session, &QObject::destroyed, this, &ModelPickerButtonModel::busyOrEnabledChanged));
    }
    if (m_catalog)
        m_watches.push_back(connect(m_catalog, &CatalogStore::modelsChanged, this, &ModelPickerButtonModel::stateChanged));
    // Applies the rule to the new session at once: switching to a busy chat closes the popover.
    busyOrEnabledChanged();
}

void ModelPickerButtonModel::busyOrEnabledChanged()
{
    // A turn that starts, or a disabled composer, closes an open popover.
    if (!usable())
        setPresented(false);
    Q_EMIT stateChanged();
}

bool ModelPickerButtonModel::usable() const
{
    return m_enabled && m_session && !m_session->isBusy();
}

QString ModelPickerButtonModel::selectedID() const
{
    return m_session ? m_session->modelIDText() : QString();
}

const CatalogModel* ModelPickerButtonModel::selectedModel() const
{
    // Null also stands for a model the catalog does not list. The pointer refers into the
    // catalog's own list, so use it at once and do not keep it across a load.
    if (!m_session || !m_catalog)
        return nullptr;
    const std::string id = m_session->modelID();
    const auto& models = m_catalog->models();
    const auto found = std::find_if(models.begin(), models.end(), [&](const CatalogModel& m) { return m.id == id; });
    return found == models.end() ? nullptr : &*found;
}

QString ModelPickerButtonModel::selectedName() const
{
    const CatalogModel* model = selectedModel();
    // For an unlisted model this falls back to "Choose model", while selectedID() still gives the
    // session's identifier.
    return model ? QString::fromStdString(model->displayName) : tr("Choose model");
}

QString ModelPickerButtonModel::help() const
{
    // Tests streaming, not busy, so a session that is busy without streaming keeps the usual text
    // although the button cannot be used.
    if (m_session && m_session->isStreaming())
        return tr("Models cannot be changed during a response.");
    return tr("%1 \u00B7 Choose model (Ctrl+Shift+M)").arg(selectedName());
}

QString ModelPickerButtonModel::accessibleLabel() const
{
    const CatalogModel* model = selectedModel();
    return tr("Model: %1").arg(model ? QString::fromStdString(model->displayName) : tr("Not selected"));
}

qreal ModelPickerButtonModel::popoverWidth() const
{
    // These stay empty without an anchor, window or screen, and the width is then the full 400.
    std::optional<qreal> windowWidth;
    std::optional<qreal> screenWidth;
    if (QQuickWindow* window = m_anchor ? m_anchor->window() : nullptr) {
        windowWidth = window->width();
        if (QScreen* screen = window->screen())
            screenWidth = screen->availableGeometry().width();
    }
    return popoverWidthFor(windowWidth, screenWidth);
}

qreal ModelPickerButtonModel::screenHeight() const
{
    QQuickWindow* window = m_anchor ? m_anchor->window() : nullptr;
    QScreen* screen = window ? window->screen() : nullptr;
    return screen ? screen->availableGeometry().height() : -1;
}

void ModelPickerButtonModel::openFromShortcut()
{
    if (!usable() || !m_anchor)
        return;
    QQuickWindow* window = m_anchor->window();
    // The message may reach the button of several windows; this check lets only the active one
    // open its popover.
    if (!window || !window->isActive())
        return;
    setPresented(true);
}

void ModelPickerButtonModel::commit(const QString& modelID)
{
    if (m_session)
        m_session->selectModel(modelID.toStdString());
    setPresented(false);
}

void ModelPickerButtonModel::popoverShown()
{
    if (!m_catalog || !m_catalog->models().empty())
        return;
    m_popoverLoad = std::make_unique<CancellationSource>();
    load(m_popoverLoad->token());
}

void ModelPickerButtonModel::popoverHidden()
{
    // Cancel comes before the reset, because the source is what signals the load's token. The
    // source is kept after a load ends, so this may also run when nothing is left to stop.
    if (m_popoverLoad)
        m_popoverLoad->cancel();
    m_popoverLoad.reset();
}

void ModelPickerButtonModel::retry()
{
    // A token of its own, not tied to m_popoverLoad, keeps popoverHidden() from stopping this
    // load.
    load(CancellationToken());
}

QCoro::Task<void> ModelPickerButtonModel::load(CancellationToken cancellation)
{
    // A guarded copy taken up front; without a catalog the coroutine ends before the loading state
    // is touched.
    QPointer<CatalogStore> catalog = m_catalog;
    if (!catalog)
        co_return;
    // QCoro tasks start running when called, so the loading state is already set when
    // popoverShown() or retry() returns.
    setLoading(true);
    // Held in a local so that the task lives in the coroutine's frame while it is awaited.
    auto refresh = catalog->refresh(std::move(cancellation));
    co_await std::move(refresh);
    setLoading(false);
}

void ModelPickerButtonModel::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
}

} // namespace qm::ui
