#include "QuickChatController.h"

#include "QuickChatGeometry.h"

#include "Quillmere/Composer/SendGate.h"
#include "Quillmere/Design/AppStorage.h"
#include "Quillmere/Design/AppTheme.h"
#include "Quillmere/Design/PopoverWindow.h"
#include "Quillmere/Design/ThemeScope.h"

#include "QuillmereKit/Desktop/DesktopPreferences.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Service/DesktopAuth.h"
#include "QuillmereKit/Support/UserDefaults.h"
#include "QuillmereKit/Tools/ToolExecutor.h"

#include <QCursor>
#include <QKeyEvent>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QTimer>

namespace qm::ui {

namespace {

const QUrl panelSource(QStringLiteral("qrc:/qt/qml/Quillmere/QuickChat/QuickChatPanel.qml"));

bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

template <class T>
QCoro::Task<T> ready(T value)
{
    co_return value;
}

// The answer to a question, read without the controller that asked it.
QCoro::Task<bool> chose(QCoro::Task<int> question, int index)
{
    const int chosen = co_await std::move(question);
    co_return chosen == index;
}

} // namespace

QuickChatController::QuickChatController(std::unique_ptr<QuickChatHost> host, DesktopPreferences& preferences,
                                         QQmlEngine& engine, OpenMain openMain, Clock clock, QObject* parent)
    : ChatDraft(parent),
      m_host(std::move(host)),
      m_preferences(preferences),
      m_engine(engine),
      m_openMain(std::move(openMain)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      m_session(m_host->makeSession()),
      m_context(std::make_unique<ChatContext>()),
      m_lastActivity(m_clock())
{
    connect(&m_host->catalog(), &CatalogStore::errorMessageChanged, this, &QuickChatController::updateGate);
    m_host->watchProjects(*this, [this] { updateGate(); });
    connectToModel();
}

QuickChatController::~QuickChatController()
{
    if (hasHost())
        m_host->detach(m_session.get(), m_context.get());
    // The panel sends events while it goes; none of them may reach this half-destroyed controller.
    if (m_panel)
        m_panel->removeEventFilter(this);
    delete m_panel.data();
}

ComposerHost* QuickChatController::modelObject() const
{
    return m_host->state();
}

void QuickChatController::setDraft(const QString& draft)
{
    if (draft == m_draft)
        return;
    m_draft = draft;
    touch();
    Q_EMIT draftChanged();
    updateGate();
}

void QuickChatController::touch()
{
    m_lastActivity = m_clock();
}

void QuickChatController::setExpanded(bool expanded)
{
    if (expanded == m_isExpanded)
        return;
    m_isExpanded = expanded;
    Q_EMIT isExpandedChanged();
}

bool QuickChatController::holdsUnsavedContent(bool trimDraft) const
{
    return m_session->needsDiscardConfirmation() || m_session->isStreaming()
        || !m_context->attachments().files().empty() || (trimDraft ? !isBlank(m_draft) : !m_draft.isEmpty());
}

// ---- Showing and hiding

void QuickChatController::toggle()
{
    if (m_panel && m_panel->isVisible() && m_panel->isActive()) {
        hide();
        return;
    }
    (void)showPanel();
}

QCoro::Task<void> QuickChatController::showPanel()
{
    if (!hasHost())
        co_return;
    if (!m_host->auth().isSignedIn()) {
        if (m_openMain)
            m_openMain();
        co_return;
    }
    if (QuickChatIdlePolicy::shouldReset(m_preferences.resetMinutes(), m_lastActivity, m_clock(), m_session->isBusy())) {
        // A reset the user cancels leaves the old conversation, and the panel shows with it.
        (void)co_await reset();
        if (!hasHost())
            co_return;
    }
    const auto& selected = m_host->catalog().selectedModelID();
    if (m_session->modelID().empty() && selected)
        m_session->selectModel(*selected);
    touch();
    if (!presentPanel())
        co_return;
    // Once the window system has made the panel the active window (a later turn of the loop).
    QTimer::singleShot(0, this, [this] { focusEditor(); });
}

bool QuickChatController::presentPanel()
{
    if (!m_panel)
        createPanel();
    QQuickWindow* panel = m_panel;
    if (!panel)
        return false;
    // Where and in which theme it appears is decided at its first show, not when it was built.
    placePanel();
    clampToScreen(std::nullopt);
    // Transparent corners need a compositing manager; without one the panel is an opaque window
    // (a transparent one draws nothing or black there). One may come or go between shows.
    const bool translucent = PopoverWindow::windowsAreComposited();
    if (!panel->isVisible() && panel->property("translucent").toBool() != translucent) {
        // A native window keeps the format it was made with.
        if (panel->handle())
            panel->destroy();
        QSurfaceFormat format = panel->format();
        format.setAlphaBufferSize(translucent ? 8 : -1);
        panel->setFormat(format);
        panel->setProperty("translucent", translucent);
    }
    panel->show();
    panel->raise();
    panel->requestActivate();
    return true;
}

QCoro::Task<int> QuickChatController::ask(DialogAlert alert)
{
    if (presentPanel())
        return m_questions.ask(std::move(alert));
    if (hasHost())
        return m_host->dialogs().ask(std::move(alert));
    return ready(alert.cancelIndex().value_or(-1));
}

void QuickChatController::focusEditor()
{
    if (!m_panel || !m_panel->isVisible())
        return;
    QMetaObject::invokeMethod(m_panel, "focusEditor");
    Q_EMIT panelShown();
}

void QuickChatController::hide()
{
    touch();
    if (m_panel)
        m_panel->hide();
}

// ---- Starting over

QCoro::Task<bool> QuickChatController::reset()
{
    // A second request while the question is open leaves it to that answer: what "Discard" drops is
    // not asked about again.
    if (m_session->isSaving() || m_askingReset)
        co_return false;
    if (holdsUnsavedContent(true)) {
        // Named, not built inside the co_await: g++ 12 cannot compile that braced temporary there.
        // "Cancel" answers Return and Escape alike: discarding takes its own button.
        DialogAlert question{
            .message = tr("Start a new quick chat?"),
            .informativeText = tr("This will discard your unsaved conversation and draft. Open it in Quillmere to save it."),
            .answers = {{.title = tr("Cancel"), .role = DialogRole::Reject}, {.title = tr("Discard"), .role = DialogRole::Destructive}}};
        m_askingReset = true;
        const int chosen = co_await ask(std::move(question));
        m_askingReset = false;
        // The chat may have begun saving while the question was up.
        if (chosen != 1 || m_session->isSaving())
            co_return false;
    }
    startOver(true);
    touch();
    co_return true;
}

void QuickChatController::newChat()
{
    (void)reset();
}

void QuickChatController::clearAccount()
{
    touch();
    if (m_panel)
        m_panel->hide();
    startOver(true);
}

void QuickChatController::startOver(bool stopOld)
{
    for (auto& watch : m_sessionWatches)
        QObject::disconnect(watch);
    m_sessionWatches.clear();
    if (stopOld && m_session) {
        m_session->stop();
        m_session->tools().clear();
    }
    if (stopOld && m_context)
        m_context->close();
    // Released from the event loop: the old session may be the one whose callback is running.
    if (m_session)
        m_session.release()->deleteLater();
    if (m_context)
        m_context.release()->deleteLater();
    m_context = std::make_unique<ChatContext>();
    m_session = hasHost() ? m_host->makeSession() : nullptr;
    Q_EMIT contextChanged();
    Q_EMIT sessionChanged();
    const bool hadDraft = !m_draft.isEmpty();
    m_draft.clear();
    if (hadDraft)
        Q_EMIT draftChanged();
    setExpanded(false);
    connectToModel();
    resize();
}

QCoro::Task<bool> QuickChatController::confirmQuit()
{
    if (!holdsUnsavedContent(false) || !hasHost())
        return ready(true);
    // Nothing of the controller is read after the question, so it may go meanwhile. "Cancel" answers
    // Return and Escape alike.
    DialogAlert question{
        .message = tr("Quit with unsaved quick chat changes?"),
        .informativeText = tr("Open quick chat in Quillmere and choose Save chat to keep the conversation."),
        .answers = {{.title = tr("Cancel"), .role = DialogRole::Reject}, {.title = tr("Quit"), .role = DialogRole::Destructive}}};
    return chose(ask(std::move(question)), 1);
}

void QuickChatController::connectToModel()
{
    if (!hasHost() || !m_session)
        return;
    QPointer<QuickChatController> self(this);
    m_host->attach(m_session.get(), m_context.get(), [self] {
        if (self)
            self->clearAccount();
    });
    m_session->setSavingAllowed([self] {
        const QuickChatHost* host = self && self->hasHost() ? self->m_host.get() : nullptr;
        return host && host->account().canSaveChats() && host->auth().isSignedIn() && !host->auth().isSigningOut();
    });
    m_session->setOnCompleted([self]() -> QCoro::Task<void> {
        if (self)
            co_await self->refreshAccount();
    });

    ChatSession* session = m_session.get();
    ChatContext* context = m_context.get();
    for (auto signal : {&ChatSession::isStreamingChanged, &ChatSession::canSendChanged, &ChatSession::isBusyChanged})
        m_sessionWatches.push_back(connect(session, signal, this, &QuickChatController::updateGate));
    m_sessionWatches.push_back(connect(context, &ChatContext::importingFilesChanged, this, &QuickChatController::updateGate));
    m_sessionWatches.push_back(connect(context, &ChatContext::projectIDChanged, this, &QuickChatController::updateGate));
    m_sessionWatches.push_back(connect(context, &ChatContext::attachmentsChanged, this, [this] {
        updateGate();
        // The compact panel grows by the attachment allowance; the expanded one keeps its size.
        if (!m_isExpanded)
            resize();
    }));
    updateGate();
}

QCoro::Task<void> QuickChatController::refreshAccount()
{
    if (!hasHost() || !m_host->auth().isSignedIn())
        co_return;
    co_await m_host->account().refresh(true, m_clock());
}

// ---- Sending

bool QuickChatController::passesGates() const
{
    if (!hasHost() || !m_session)
        return false;
    SendGate::Inputs inputs;
    // The quick chat is shown only signed in; sign-in is not tested here.
    inputs.signedIn = true;
    inputs.catalogFailed = m_host->catalog().errorMessage().has_value();
    inputs.sessionCanSend = m_session->canSend();
    inputs.importingFiles = m_context->importingFiles();
    const std::string draft = m_draft.toStdString();
    inputs.draft = draft;
    inputs.attachmentCount = m_context->attachments().files().size();
    inputs.projectID = m_context->projectID();
    inputs.projects = &m_host->projects();
    return SendGate::allows(inputs);
}

void QuickChatController::updateGate()
{
    const bool canSend = (m_session && m_session->isStreaming()) || passesGates();
    if (canSend == m_canSend)
        return;
    m_canSend = canSend;
    Q_EMIT canSendChanged();
}

void QuickChatController::send()
{
    if (!passesGates())
        return;
    std::string prompt = m_draft.toStdString();
    setDraft(QString());
    setExpanded(true);
    resize();
    touch();
    (void)runSend(std::move(prompt));
}

void QuickChatController::sendOrStop()
{
    if (m_session->isStreaming())
        m_session->stop();
    else
        send();
}

QCoro::Task<void> QuickChatController::runSend(std::string prompt)
{
    // A quick chat that starts over meanwhile keeps its own draft.
    auto turn = ChatDraft::send(std::move(prompt), *m_session, *m_context, m_host->projects());
    co_await std::move(turn);
    touch();
}

void QuickChatController::dropFiles(const QList<QUrl>& urls)
{
    if (m_session->isBusy())
        return;
    m_context->receiveFileUrls(urls);
}

// ---- Handing over to the main window

void QuickChatController::transfer()
{
    (void)transferToMain();
}

QCoro::Task<void> QuickChatController::transferToMain()
{
    if (!hasHost())
        co_return;
    QuickChatHost::Handoff handoff;
    handoff.draft = m_draft.toStdString();
    // Taken when the main window accepts, after its own question: the quick chat starts over at
    // once, so it never goes without a session while the main chat finishes.
    handoff.release = [self = QPointer(this)] { return self ? self->releaseChat() : QuickChatHost::Handoff::Parts(); };
    auto adopting = m_host->adoptChat(std::move(handoff));
    const bool adopted = co_await std::move(adopting);
    if (!adopted)
        co_return;
    touch();
    hide();
    if (m_openMain)
        m_openMain();
}

QuickChatHost::Handoff::Parts QuickChatController::releaseChat()
{
    if (!m_session)
        return {};
    for (auto& watch : m_sessionWatches)
        QObject::disconnect(watch);
    m_sessionWatches.clear();
    QuickChatHost::Handoff::Parts parts{std::move(m_session), std::move(m_context)};
    startOver(false);
    return parts;
}

// ---- The panel

void QuickChatController::createPanel()
{
    QQmlComponent component(&m_engine, panelSource);
    QObject* created = component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(this)}});
    auto* panel = qobject_cast<QQuickWindow*>(created);
    if (!panel) {
        qWarning().noquote() << "The quick-chat panel could not be built:" << component.errorString();
        delete created;
        return;
    }
    QQmlEngine::setObjectOwnership(panel, QQmlEngine::CppOwnership);
    // Seen before any item of the panel: an item that takes the key, or a shortcut that something
    // open in the panel blocks, must not keep a running answer from being stopped.
    panel->installEventFilter(this);
    m_panel = panel;
    Q_EMIT panelCreated();
}

bool QuickChatController::eventFilter(QObject* watched, QEvent* event)
{
    // The type first: a window being destroyed still sends events, and is no longer the panel's type.
    if (event->type() != QEvent::KeyPress || watched != m_panel)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers held =
        key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key->key() == Qt::Key_Escape && held == Qt::NoModifier) {
        // Hiding never leaves an answer running unseen.
        if (m_session && m_session->isStreaming())
            m_session->stop();
        hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void QuickChatController::preparePanel()
{
    if (!m_panel)
        createPanel();
}

void QuickChatController::placePanel()
{
    QQuickWindow* panel = m_panel;
    if (!panel || m_placed)
        return;
    m_placed = true;
    if (hasHost()) {
        if (ThemeScope* scope = ThemeScope::of(panel))
            scope->setTheme(AppTheme::fromStored(m_host->appearance()));
    }
    // Centred on the screen the pointer is on (the primary one when unknown).
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QSize size(QuickChatGeometry::width, QuickChatGeometry::compactHeight);
    QRect frame(QPoint(0, 0), size);
    if (screen) {
        panel->setScreen(screen);
        frame.moveCenter(screen->availableGeometry().center());
    }
    QList<QRect> areas;
    for (QScreen* each : QGuiApplication::screens())
        areas.append(each->availableGeometry());
    const auto stored = AppStorage::instance().defaults().string(positionKey);
    if (stored) {
        if (auto topLeft = QuickChatGeometry::restoredTopLeft(QString::fromStdString(*stored), areas, size.height()))
            frame.moveTopLeft(*topLeft);
    }
    panel->setGeometry(frame);
    connect(panel, &QWindow::xChanged, this, &QuickChatController::panelMoved);
    connect(panel, &QWindow::yChanged, this, &QuickChatController::panelMoved);
    connect(panel, &QWindow::widthChanged, this, [this] { clampToScreen(std::nullopt); });
    connect(panel, &QWindow::heightChanged, this, [this] { clampToScreen(std::nullopt); });
    connect(panel, &QWindow::screenChanged, this, [this] { clampToScreen(std::nullopt); });
    resize();
}

void QuickChatController::panelMoved()
{
    if (!m_panel)
        return;
    AppStorage::instance().defaults().setString(positionKey,
                                                QuickChatGeometry::positionText(m_panel->geometry()).toStdString());
}

void QuickChatController::editorDidResize(double height)
{
    m_editorHeight = height;
    if (!m_isExpanded)
        resize();
}

void QuickChatController::resize()
{
    if (!m_panel)
        return;
    const bool attachments = m_context && !m_context->attachments().files().empty();
    clampToScreen(QuickChatGeometry::resized(m_panel->geometry(), m_isExpanded, m_editorHeight, attachments));
}

void QuickChatController::clampToScreen(std::optional<QRect> frame)
{
    if (!m_panel)
        return;
    QScreen* screen = m_panel->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const auto fitted = QuickChatGeometry::clamp(frame.value_or(m_panel->geometry()), screen->availableGeometry(), m_isExpanded);
    // Only the expanded panel may be resized by the user; the compact one is as tall as its editor.
    m_panel->setMinimumSize(m_isExpanded ? fitted.minimum : fitted.frame.size());
    m_panel->setMaximumSize(m_isExpanded ? fitted.maximum : fitted.frame.size());
    if (fitted.frame != m_panel->geometry())
        m_panel->setGeometry(fitted.frame);
}

} // namespace qm::ui
