#include "QuickChatController.h"

#include "QuickChatGeometry.h"

#include "Quillmere/App/ApplicationModel.h"
#include "Quillmere/Composer/SendGate.h"
#include "Quillmere/Design/AppStorage.h"
#include "Quillmere/Design/AppTheme.h"
#include "Quillmere/Design/PopoverWindow.h"
#include "Quillmere/Design/ThemeScope.h"

#include "QuillmereKit/Desktop/DesktopPreferences.h"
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

} // namespace

QuickChatController::QuickChatController(ApplicationModel& model, DesktopPreferences& preferences, QQmlEngine& engine,
                                         OpenMain openMain, Clock clock, QObject* parent)
    : QObject(parent),
      m_model(&model),
      m_preferences(preferences),
      m_engine(engine),
      m_openMain(std::move(openMain)),
      m_clock(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      m_session(model.makeSession()),
      m_context(std::make_unique<ChatContext>()),
      m_lastActivity(m_clock())
{
    connect(&model.catalog(), &CatalogStore::errorMessageChanged, this, &QuickChatController::updateGate);
    connect(&model, &ApplicationModel::projectsChanged, this, &QuickChatController::updateGate);
    connectToModel();
}

QuickChatController::~QuickChatController()
{
    if (m_model) {
        if (m_model->otherSession() == m_session.get())
            m_model->setOtherSession(nullptr);
        if (m_model->otherContext() == m_context.get())
            m_model->setOtherContext(nullptr);
        m_model->setOnClearLocalAccount({});
    }
    // The panel sends events while it goes; none of them may reach this half-destroyed controller.
    if (m_panel)
        m_panel->removeEventFilter(this);
    delete m_panel.data();
}

QObject* QuickChatController::modelObject() const
{
    return m_model.data();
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
    (void)showPanel(QPointer(this));
}

QCoro::Task<void> QuickChatController::showPanel(QPointer<QuickChatController> self)
{
    if (!self || !self->m_model)
        co_return;
    if (!self->m_model->auth().isSignedIn()) {
        if (self->m_openMain)
            self->m_openMain();
        co_return;
    }
    if (QuickChatIdlePolicy::shouldReset(self->m_preferences.resetMinutes(), self->m_lastActivity, self->m_clock(),
                                         self->m_session->isBusy())) {
        // A reset the user cancels leaves the old conversation, and the panel shows with it.
        (void)co_await self->reset();
        if (!self || !self->m_model)
            co_return;
    }
    const auto& selected = self->m_model->catalog().selectedModelID();
    if (self->m_session->modelID().empty() && selected)
        self->m_session->selectModel(*selected);
    self->touch();
    if (!self->presentPanel())
        co_return;
    // Once the window system has made the panel the active window (a later turn of the loop).
    QTimer::singleShot(0, self, [self] {
        if (self)
            self->focusEditor();
    });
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
    QPointer<ApplicationModel> model = m_model;
    // Each answer is taken apart from its co_return: GCC 12 destroys the temporary task of
    // `co_return co_await` twice.
    int answer = alert.cancelIndex().value_or(-1);
    if (!presentPanel()) {
        if (model)
            answer = co_await model->dialogs().ask(std::move(alert));
    } else {
        // The service is the controller's: destroyed first, it answers with the cancel button.
        answer = co_await m_questions.ask(std::move(alert));
    }
    co_return answer;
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
    QPointer<QuickChatController> self(this);
    if (m_session->isSaving())
        co_return false;
    if (holdsUnsavedContent(true)) {
        // Named, not built inside the co_await: g++ 12 cannot compile that braced temporary there.
        DialogAlert question{
            tr("Start a new quick chat?"),
            tr("This will discard your unsaved conversation and draft. Open it in Quillmere to save it."),
            {DialogButton{tr("Cancel"), false, true, false},
             DialogButton{tr("Discard"), true, false, true}}};
        const int chosen = co_await ask(std::move(question));
        // The controller may have gone, or the chat begun saving, while the question was up.
        if (!self || chosen != 1 || self->m_session->isSaving())
            co_return false;
    }
    self->startOver(true);
    self->touch();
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
    m_session = m_model ? m_model->makeSession() : nullptr;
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
    if (!holdsUnsavedContent(false) || !m_model)
        co_return true;
    // Nothing of the controller is read after the question, so it may go meanwhile.
    DialogAlert question{
        tr("Quit with unsaved quick chat changes?"),
        tr("Open quick chat in Quillmere and choose Save chat to keep the conversation."),
        {DialogButton{tr("Cancel"), false, true, false},
         DialogButton{tr("Quit"), true, false, true}}};
    const int chosen = co_await ask(std::move(question));
    co_return chosen == 1;
}

void QuickChatController::connectToModel()
{
    if (!m_model || !m_session)
        return;
    ApplicationModel* model = m_model;
    model->setOtherSession(m_session.get());
    model->setOtherContext(m_context.get());
    QPointer<QuickChatController> self(this);
    model->setOnClearLocalAccount([self] {
        if (self)
            self->clearAccount();
    });
    m_session->setSavingAllowed([self] {
        if (!self || !self->m_model)
            return false;
        const ApplicationModel& model = *self->m_model;
        return model.account().canSaveChats() && model.auth().isSignedIn() && !model.auth().isSigningOut();
    });
    m_session->setOnCompleted([self] { return refreshAccount(self); });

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

QCoro::Task<void> QuickChatController::refreshAccount(QPointer<QuickChatController> self)
{
    if (!self || !self->m_model || !self->m_model->auth().isSignedIn())
        co_return;
    QPointer<AccountModel> account(&self->m_model->account());
    co_await account->refresh(true, self->m_clock());
}

// ---- Sending

bool QuickChatController::passesGates() const
{
    if (!m_model || !m_session)
        return false;
    SendGate::Inputs inputs;
    // The quick chat is shown only signed in; sign-in is not tested here.
    inputs.signedIn = true;
    inputs.catalogFailed = m_model->catalog().errorMessage().has_value();
    inputs.sessionCanSend = m_session->canSend();
    inputs.importingFiles = m_context->importingFiles();
    const std::string draft = m_draft.toStdString();
    inputs.draft = draft;
    inputs.attachmentCount = m_context->attachments().files().size();
    inputs.projectID = m_context->projectID();
    inputs.projects = &m_model->projects();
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
    (void)runSend(QPointer(this), QPointer(m_session.get()), QPointer(m_context.get()), std::move(prompt));
}

void QuickChatController::sendOrStop()
{
    if (m_session->isStreaming())
        m_session->stop();
    else
        send();
}

QCoro::Task<void> QuickChatController::runSend(QPointer<QuickChatController> self, QPointer<ChatSession> session,
                                               QPointer<ChatContext> context, std::string prompt)
{
    if (!self || !session || !context || !self->m_model)
        co_return;
    const bool sent = co_await context->send(prompt, *session, self->m_model->projects());
    if (!self)
        co_return;
    // A quick chat that started over meanwhile keeps its own draft.
    if (!sent && session && self->m_session.get() == session.data()) {
        const std::string current = self->m_draft.toStdString();
        self->setDraft(QString::fromStdString(SendGate::returnedDraft(prompt, current)));
    }
    self->touch();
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
    (void)transferToMain(QPointer(this));
}

QCoro::Task<void> QuickChatController::transferToMain(QPointer<QuickChatController> self)
{
    if (!self || !self->m_model)
        co_return;
    QPointer<ApplicationModel> model = self->m_model;
    ApplicationModel::ChatHandoff handoff;
    handoff.draft = self->m_draft.toStdString();
    // Taken when the main window accepts, after its own question: the quick chat starts over at
    // once, so it never goes without a session while the main chat finishes.
    handoff.release = [self]() -> ApplicationModel::ChatHandoff::Parts {
        if (!self || !self->m_session)
            return {};
        for (auto& watch : self->m_sessionWatches)
            QObject::disconnect(watch);
        self->m_sessionWatches.clear();
        ApplicationModel::ChatHandoff::Parts parts{std::move(self->m_session), std::move(self->m_context)};
        self->startOver(false);
        return parts;
    };
    const bool adopted = co_await model->adoptChat(std::move(handoff));
    if (!adopted || !self)
        co_return;
    self->touch();
    self->hide();
    if (self->m_openMain)
        self->m_openMain();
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
    if (key->key() == Qt::Key_Period && held == Qt::ControlModifier) {
        if (m_session)
            m_session->stop();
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
    if (m_model) {
        if (ThemeScope* scope = ThemeScope::of(panel))
            scope->setTheme(AppTheme::fromStored(m_model->appearanceText()));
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
