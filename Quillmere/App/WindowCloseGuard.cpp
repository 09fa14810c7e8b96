/*
 * Filters the events of one window and holds back its close event until the chat model has nothing
 * left to lose. eventFilter() asks shouldClose(), which answers at once and may start a
 * replacement: a request to close the editor, or the askThenClose() task. When that task gets its
 * go-ahead it calls close() itself, so a second close event runs through the same filter, let
 * through by m_closingAfterQuestion.
 */
#include "WindowCloseGuard.h"

#include "AppNotifications.h"
#include "ApplicationModel.h"

#include "Quillmere/Design/Lifecycle.h"

#include <QEvent>

namespace qm::ui {

WindowCloseGuard::~WindowCloseGuard()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void WindowCloseGuard::setModel(ApplicationModel* model)
{
    if (model == m_model)
        return;
    m_model = model;
    Q_EMIT modelChanged();
}

void WindowCloseGuard::setWindow(QWindow* window)
{
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (window)
        window->installEventFilter(this);
    Q_EMIT windowChanged();
}

bool WindowCloseGuard::eventFilter(QObject* watched, QEvent* event)
{
    // False passes the event on to the window, which then closes as usual.
    if (watched != m_window || event->type() != QEvent::Close)
        return false;
    if (shouldClose()) {
        qCInfo(lifecycle) << closedMessage;
        return false;
    }
    // Returning true alone only stops delivery; ignoring the event is what tells Qt to keep the
    // window open.
    event->ignore();
    return true;
}

bool WindowCloseGuard::shouldClose()
{
    if (!m_model)
        return true;
    // Used up by a single close event, so a later request goes through the checks below again.
    if (m_closingAfterQuestion) {
        m_closingAfterQuestion = false;
        return true;
    }
    // The editor pane cancels as with its Back button; the window stays.
    if (m_model->hasCollectionEditor() && !m_model->settingsPresented()) {
        Q_EMIT AppNotifications::instance().closeEditor();
        return false;
    }
    if (!m_model->hasUnsavedContent())
        return true;
    if (!m_checkingClose)
        (void)askThenClose();
    return false;
}

QCoro::Task<void> WindowCloseGuard::askThenClose()
{
    setCheckingClose(true);
    // However the question ends, the next close request is asked about again.
    struct Reset {
        QPointer<WindowCloseGuard> guard;
        ~Reset()
        {
            if (guard)
                guard->setCheckingClose(false);
        }
    } reset{this};
    const bool discard = co_await m_model->prepareToDiscard(true);
    // The model may have been destroyed during the wait, so it is tested again before use.
    if (!discard || !m_model)
        co_return;
    m_model->finishClosingChat();
    // Closing may take this guard down with the window's content: only what outlives it is touched after.
    QPointer<WindowCloseGuard> self(this);
    if (QPointer<QWindow> window = m_window) {
        // close() delivers its event to eventFilter() before it returns, so the flag must be set
        // first; it is cleared afterwards in case no event used it up.
        m_closingAfterQuestion = true;
        window->close();
        if (self)
            self->m_closingAfterQuestion = false;
    }
}

void WindowCloseGuard::setCheckingClose(bool checking)
{
    if (checking == m_checkingClose)
        return;
    m_checkingClose = checking;
    Q_EMIT checkingCloseChanged();
}

} // namespace qm::ui
