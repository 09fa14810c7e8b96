/*
 * Turns the model's state into the enabled states, menu rows and actions of the application's
 * commands. Signals of the model and of its current chat session lead to refresh(), which takes a
 * snapshot with state(), runs it through the rules of availability(), keeps the result and
 * announces it. The getters, the menu and most commands read that kept result, so what a row shows
 * and what its command permits agree. A chosen row comes back through trigger(), which finds the
 * command by the row's identifier.
 */
#include "MainCommands.h"

#include "AppNotifications.h"
#include "ApplicationModel.h"
#include "QuitRoutine.h"

#include "Quillmere/Design/SheetWindow.h"

#include "QuillmereKit/Service/AppVersion.h"
#include "QuillmereKit/Support/Utf8.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QUrl>
#include <QVariantMap>

namespace qm::ui {

namespace {

// The menu rows' identifiers.
constexpr QLatin1StringView aboutID("about");
constexpr QLatin1StringView settingsID("settings");
constexpr QLatin1StringView newChatID("newChat");
constexpr QLatin1StringView saveID("save");
constexpr QLatin1StringView toggleSidebarID("toggleSidebar");
constexpr QLatin1StringView biggerID("textBigger");
constexpr QLatin1StringView normalID("textNormal");
constexpr QLatin1StringView smallerID("textSmaller");
constexpr QLatin1StringView stopID("stopResponse");
// A saved chat's row is this prefix followed by the chat's identifier; trigger() cuts the prefix
// off again to find the chat.
constexpr QLatin1StringView chatPrefix("chat:");
constexpr QLatin1StringView scheduledTasksID("scheduledTasks");
constexpr QLatin1StringView agentsID("agents");
constexpr QLatin1StringView documentationID("documentation");
constexpr QLatin1StringView closeWindowID("closeWindow");
constexpr QLatin1StringView quitID("quit");

QVariantMap row(QLatin1StringView id, const QString& title, const QString& shortcut, bool enabled,
                const QString& section)
{
    QVariantMap item{{QStringLiteral("itemId"), QString(id)},
                     {QStringLiteral("title"), title},
                     {QStringLiteral("enabled"), enabled},
                     {QStringLiteral("section"), section}};
    // A row without a shortcut has no such key at all, rather than an empty one.
    if (!shortcut.isEmpty())
        item.insert(QStringLiteral("shortcut"), shortcut);
    return item;
}

// The documentation page: the service's base address with the path component "docs" appended.
QUrl documentationURL(const QUrl& base)
{
    QUrl url = base;
    QString path = url.path();
    // Exactly one slash goes before "docs": a base path of "/v1" and one of "/v1/" both give
    // "/v1/docs", and an empty path gives "/docs".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("docs"));
    // A null string removes the query or fragment altogether, so no bare "?" or "#" stays at the
    // end.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}

} // namespace

// Depends on nothing but the snapshot, so the rules can be checked without a model. Each rule
// requires hasModel, which makes a default State disable everything.
MainCommands::Availability MainCommands::availability(const State& state)
{
    Availability available;
    available.settings = state.hasModel;
    available.newChat = state.hasModel && state.signedIn && !state.saving && !state.openingChat && !state.editorOpen;
    available.saveChanges = state.hasModel && state.editorOpen;
    // An open editor takes over the save command, and canSave then plays no part: with editorOpen
    // true, canSave false and the settings closed, save is enabled and means "Save changes".
    // Presenting the settings disables it only in that case; for the chat, canSave alone decides.
    available.save = available.saveChanges ? !state.settingsPresented : state.hasModel && state.canSave;
    available.toggleSidebar = state.hasModel && state.signedIn && state.sidebarAvailable;
    // Without a model nothing is listed, so there is nothing to disable either.
    available.savedChats = state.hasModel && !state.busy && !state.editorOpen;
    available.sections = state.hasModel && state.signedIn && !state.editorOpen;
    available.stopResponse = state.hasModel && state.streaming;
    available.documentation = state.hasModel;
    return available;
}

MainCommands::MainCommands(QObject* parent) : QObject(parent) {}

void MainCommands::setModel(ApplicationModel* model)
{
    if (m_model == model)
        return;
    // The old model's connections must go first, or its signals would go on refreshing the
    // commands of the new one.
    for (const auto& connection : m_modelConnections)
        disconnect(connection);
    m_modelConnections.clear();
    m_model = model;
    if (model) {
        // The connections are kept so that the next change of model can cut exactly these. A new
        // input to state() needs its signal watched here or in followSession(), else the commands
        // keep a stale enabled state.
        const auto watch = [this, model](auto signal) {
            m_modelConnections.push_back(connect(model, signal, this, &MainCommands::refresh));
        };
        watch(&ApplicationModel::isOpeningChatChanged);
        watch(&ApplicationModel::collectionEditorChanged);
        watch(&ApplicationModel::settingsPresentedChanged);
        watch(&ApplicationModel::canSaveChanged);
        watch(&ApplicationModel::sidebarAvailableChanged);
        watch(&ApplicationModel::savedChatsChanged);
        m_modelConnections.push_back(connect(&model->auth(), &DesktopAuth::isSignedInChanged, this, &MainCommands::refresh));
        // A changed chat may mean another session object, so the session's signals are connected
        // anew before the state is read.
        m_modelConnections.push_back(connect(model, &ApplicationModel::chatChanged, this, [this] {
            followSession();
            refresh();
        }));
    }
    // Called without a model as well, since it also drops the connections to the previous model's
    // session.
    followSession();
    // Handlers of this signal still read the previous availability; the new one is announced by
    // the refresh that follows.
    Q_EMIT modelChanged();
    refresh();
}

void MainCommands::followSession()
{
    // Without this, a session that has been replaced but still lives would keep triggering
    // refreshes, and following the same session twice would double them.
    for (const auto& connection : m_sessionConnections)
        disconnect(connection);
    m_sessionConnections.clear();
    if (!m_model)
        return;
    ChatSession* session = m_model->chatObject();
    m_sessionConnections.push_back(connect(session, &ChatSession::isSavingChanged, this, &MainCommands::refresh));
    m_sessionConnections.push_back(connect(session, &ChatSession::isStreamingChanged, this, &MainCommands::refresh));
    m_sessionConnections.push_back(connect(session, &ChatSession::isBusyChanged, this, &MainCommands::refresh));
}

MainCommands::State MainCommands::state() const
{
    State state;
    // The defaults are all false, so every command that availability() governs ends up disabled.
    if (!m_model)
        return state;
    state.hasModel = true;
    state.signedIn = m_model->auth().isSignedIn();
    state.saving = m_model->chat().isSaving();
    state.openingChat = m_model->isOpeningChat();
    state.editorOpen = m_model->hasCollectionEditor();
    state.settingsPresented = m_model->settingsPresented();
    state.canSave = m_model->canSave();
    state.sidebarAvailable = m_model->sidebarAvailable();
    state.streaming = m_model->chat().isStreaming();
    state.busy = m_model->chat().isBusy();
    return state;
}

void MainCommands::refresh()
{
    m_availability = availability(state());
    // The menu's rows carry the saved chats' titles, so every refresh is told.
    Q_EMIT availabilityChanged();
}

QString MainCommands::saveTitle() const
{
    return m_availability.saveChanges ? tr("Save changes") : tr("Save chat");
}

int MainCommands::savedChatCount() const
{
    // The smaller number is taken before the conversion to int, so the result lies between 0 and
    // 9: 4 chats give 4, 12 give 9. The loops over the saved chats and the index check in
    // openSavedChat() rely on this bound.
    return m_model ? int(std::min<std::size_t>(m_model->savedChats().size(), maximumSavedChatCommands)) : 0;
}

QVariantList MainCommands::menuItems() const
{
    const Availability& on = m_availability;
    const QString application = tr("Quillmere");
    const QString file = tr("File");
    const QString view = tr("View");
    const QString chats = tr("Chats");
    QVariantList items;
    // Rows given a plain true do not follow the availability; the text size commands check for a
    // model themselves when they run.
    items << row(aboutID, tr("About Quillmere"), {}, true, application)
          << row(settingsID, tr("Settings…"), QStringLiteral("Ctrl+,"), on.settings, application)
          << row(newChatID, tr("New chat"), QStringLiteral("Ctrl+N"), on.newChat, file)
          << row(saveID, saveTitle(), QStringLiteral("Ctrl+S"), on.save, file)
          << row(stopID, tr("Stop response"), QStringLiteral("Ctrl+."), on.stopResponse, file)
          // Last in the file commands, as the desktop's File menus end: the window, then the application.
          << row(closeWindowID, tr("Close Window"), QStringLiteral("Ctrl+W"), true, file)
          << row(quitID, tr("Quit Quillmere"), QStringLiteral("Ctrl+Q"), true, file)
          << row(toggleSidebarID, tr("Toggle sidebar"), QStringLiteral("Ctrl+Shift+S"), on.toggleSidebar, view)
          << row(biggerID, tr("Make text bigger"), QStringLiteral("Ctrl++"), true, view)
          << row(normalID, tr("Make text normal size"), QStringLiteral("Ctrl+0"), true, view)
          << row(smallerID, tr("Make text smaller"), QStringLiteral("Ctrl+-"), true, view);
    if (m_model) {
        const auto& saved = m_model->savedChats();
        for (int i = 0; i < savedChatCount(); ++i) {
            // Positions count from 0 but shortcuts from 1, so the first chat gets Ctrl+1 and the
            // ninth Ctrl+9.
            QVariantMap item = row(chatPrefix, utf8::toQString(saved[std::size_t(i)].title),
                                   QStringLiteral("Ctrl+%1").arg(i + 1), on.savedChats, chats);
            // Replaces the bare prefix that row() stored under the same key, so that each chat's
            // row has its own identifier.
            item.insert(QStringLiteral("itemId"), QString(chatPrefix) + QString::fromStdString(saved[std::size_t(i)].id.toString()));
            items << item;
        }
    }
    // These share the section of the saved chats and are added right after them, which keeps the
    // section's rows together.
    items << row(scheduledTasksID, tr("Scheduled tasks"), {}, on.sections, chats)
          << row(agentsID, tr("Agents"), {}, on.sections, chats);
    // Left out rather than shown disabled when there is no model.
    if (on.documentation)
        items << row(documentationID, tr("Quillmere documentation"), {}, true, tr("Help"));
    return items;
}

void MainCommands::about()
{
    QString text = tr("Quillmere %1").arg(QString::fromStdString(AppVersion::display()));
    auto* box = new QMessageBox(QMessageBox::NoIcon, tr("About Quillmere"), text, QMessageBox::Ok);
    // The box has no parent to delete it, so it deletes itself once closed. It lives on the heap
    // because open() returns while the box is still showing.
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Over the window whose menu asked: without it the box would be transient for no window of ours,
    // and the window manager would let the main window cover it.
    SheetWindow::placeOver(*box, SheetWindow::askingWindow(this));
    box->open();
}

void MainCommands::openModelPicker()
{
    if (m_model)
        AppNotifications::instance().post(QString::fromLatin1(AppNotifications::openModelPickerName));
}

void MainCommands::openSettings()
{
    if (m_availability.settings)
        AppNotifications::instance().post(QString::fromLatin1(AppNotifications::openSettingsName));
}

void MainCommands::newChat()
{
    if (!m_availability.newChat)
        return;
    // Emitted before the model acts, so directly connected slots have run by the time the new chat
    // is asked for.
    Q_EMIT openMainRequested();
    m_model->newChat();
}

void MainCommands::save()
{
    if (!m_availability.save)
        return;
    // With an editor open the request goes out as a notification and the chat is not saved.
    if (m_availability.saveChanges) {
        AppNotifications::instance().post(QString::fromLatin1(AppNotifications::saveEditorName));
        return;
    }
    // A failure stays in the session's saveError, which the chat shows; the list follows a success.
    (void)m_model->chat().save();
}

void MainCommands::toggleSidebar()
{
    if (m_availability.toggleSidebar)
        m_model->setSidebarVisible(!m_model->sidebarVisible());
}

void MainCommands::makeTextBigger()
{
    if (m_model)
        m_model->adjustTextSize(1);
}

void MainCommands::makeTextNormalSize()
{
    if (m_model)
        m_model->setTextSize(std::string(ApplicationModel::defaultTextSize));
}

void MainCommands::makeTextSmaller()
{
    if (m_model)
        m_model->adjustTextSize(-1);
}

void MainCommands::openSavedChat(int index)
{
    // The index is checked against the listed chats, not the whole list: with 12 saved chats,
    // index 9 is refused although an entry exists there.
    if (!m_availability.savedChats || index < 0 || index >= savedChatCount())
        return;
    // A copy, because slots of the signal below may change the list, and a reference into it could
    // then dangle.
    const SavedChatSummary summary = m_model->savedChats()[std::size_t(index)];
    Q_EMIT openMainRequested();
    (void)m_model->open(summary);
}

void MainCommands::showScheduledTasks()
{
    if (!m_availability.sections)
        return;
    Q_EMIT openMainRequested();
    m_model->setDestination(Destination::ScheduledTasks);
}

void MainCommands::showAgents()
{
    if (!m_availability.sections)
        return;
    Q_EMIT openMainRequested();
    m_model->setDestination(Destination::Agents);
}

void MainCommands::stopResponse()
{
    if (m_availability.stopResponse)
        m_model->chat().stop();
}

void MainCommands::openDocumentation()
{
    if (m_availability.documentation)
        QDesktopServices::openUrl(documentationURL(m_model->configuration().baseURL()));
}

void MainCommands::quit()
{
    // The application's one quit routine, whichever window or menu asked; a process without one (a
    // view shown on its own) has nothing to stop.
    if (auto* routine = QuitRoutine::current())
        routine->request(QuitRoutine::Mode::Interactive);
    else
        QCoreApplication::quit();
}

void MainCommands::trigger(const QString& itemId)
{
    // The identifier only selects the command. Those that depend on the availability check it
    // again, so a row disabled after the menu was drawn does nothing. An unknown identifier is
    // ignored.
    if (itemId == aboutID)
        about();
    else if (itemId == settingsID)
        openSettings();
    else if (itemId == newChatID)
        newChat();
    else if (itemId == saveID)
        save();
    else if (itemId == toggleSidebarID)
        toggleSidebar();
    else if (itemId == biggerID)
        makeTextBigger();
    else if (itemId == normalID)
        makeTextNormalSize();
    else if (itemId == smallerID)
        makeTextSmaller();
    else if (itemId == stopID)
        stopResponse();
    else if (itemId == scheduledTasksID)
        showScheduledTasks();
    else if (itemId == agentsID)
        showAgents();
    else if (itemId == documentationID)
        openDocumentation();
    else if (itemId == closeWindowID)
        Q_EMIT closeWindowRequested();
    else if (itemId == quitID)
        quit();
    else if (itemId.startsWith(chatPrefix) && m_model) {
        // The chat is looked up by identifier, not by its row's position, since the list may have
        // changed after the menu was built: a chat drawn first and now third opens as index 2. One
        // no longer among the listed chats opens nothing.
        const QString id = itemId.mid(chatPrefix.size());
        const auto& saved = m_model->savedChats();
        for (int i = 0; i < savedChatCount(); ++i) {
            if (QString::fromStdString(saved[std::size_t(i)].id.toString()) == id) {
                openSavedChat(i);
                // Leaves at once, as opening a chat may change the list that this loop reads by
                // reference.
                return;
            }
        }
    }
}

} // namespace qm::ui
