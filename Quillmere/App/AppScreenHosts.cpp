/*
 * Connects four screens to the application model without letting them see it. Reads and commands
 * go down: each host method asks the model for the part concerned and calls it. Changes come up:
 * each constructor chains the parts' signals to the host's own. The hosts keep no copy of any
 * state, so two screens that show the same value, such as the main chat's error message, read it
 * from one place. A new value needs both halves, the forwarding method and the connection, or the
 * screen will not learn of changes.
 */
#include "AppScreenHosts.h"

#include "AppNotifications.h"
#include "ApplicationModel.h"

namespace qm::ui {

// The model is also the QObject parent, which ties the host's life to it. The parts are asked for
// right here, so the model has to have its main chat, preferences and navigation before it creates
// this host.
AppSettingsHost::AppSettingsHost(ApplicationModel& model) : SettingsHost(&model), m_model(model)
{
    // Signal is connected to signal, with no slot between: the host emits while the part is
    // emitting, and a listener that then calls the getter reads the part's current value.
    connect(model.mainChat(), &MainChat::chatChanged, this, &SettingsHost::chatChanged);
    connect(model.mainChat(), &MainChat::errorMessageChanged, this, &SettingsHost::errorMessageChanged);
    connect(model.preferences(), &WindowPreferences::appearanceChanged, this, &SettingsHost::appearanceChanged);
    connect(model.preferences(), &WindowPreferences::textSizeChanged, this, &SettingsHost::textSizeChanged);
    connect(model.preferences(), &WindowPreferences::enterToSendChanged, this, &SettingsHost::enterToSendChanged);
    connect(model.navigation(), &Navigation::settingsPaneChanged, this, &SettingsHost::paneChanged);
    // The one source here that is not a part of the model. Posting "Quillmere.openSettings"
    // anywhere in the process ends up as this host's openSettings signal.
    connect(&AppNotifications::instance(), &AppNotifications::openSettings, this, &SettingsHost::openSettings);
}

DesktopAuth* AppSettingsHost::auth() const { return m_model.authObject(); }
AccountModel* AppSettingsHost::account() const { return m_model.accountObject(); }
APIClient* AppSettingsHost::client() const { return m_model.clientObject(); }
// Asked of the main chat each time, since the session can be replaced; chatChanged tells when to
// ask again.
ChatSession* AppSettingsHost::chat() const { return m_model.mainChat()->chat(); }
QString AppSettingsHost::errorMessage() const { return m_model.mainChat()->errorMessage(); }
QString AppSettingsHost::appearance() const { return m_model.preferences()->appearance(); }
// The setter just passes the value on. Listeners hear of it through the connection made in the
// constructor, not from this method.
void AppSettingsHost::setAppearance(const QString& appearance) { m_model.preferences()->setAppearance(appearance); }
QString AppSettingsHost::textSize() const { return m_model.preferences()->textSize(); }
void AppSettingsHost::setTextSize(const QString& size) { m_model.preferences()->setTextSize(size); }
double AppSettingsHost::transcriptScale() const { return m_model.preferences()->transcriptScale(); }
bool AppSettingsHost::enterToSend() const { return m_model.preferences()->enterToSend(); }
void AppSettingsHost::setEnterToSend(bool enabled) { m_model.preferences()->setEnterToSend(enabled); }
int AppSettingsHost::pane() const { return m_model.navigation()->settingsPane(); }
// The pane is a position in settingsSections, and any other number is ignored.
void AppSettingsHost::setPane(int pane)
{
    // Checked before the cast, so no number without a section reaches the navigation: -1 and the
    // size itself are both dropped, and the last one accepted is size - 1. The size is made an int
    // to keep the comparison signed.
    if (pane >= 0 && pane < int(settingsSections.size()))
        m_model.navigation()->setSettingsPane(SettingsPane::Value(pane));
}
// Nothing is closed here; the navigation's flag is cleared, and what presents the settings follows
// that.
void AppSettingsHost::close() { m_model.navigation()->setSettingsPresented(false); }
void AppSettingsHost::refreshAccount() { m_model.session()->refreshAccount(); }
void AppSettingsHost::refreshBalance() { m_model.session()->refreshBalance(); }
void AppSettingsHost::signIn() { m_model.session()->signIn(); }
void AppSettingsHost::cancelSignIn() { m_model.session()->cancelSignIn(); }
void AppSettingsHost::signOut() { m_model.session()->signOut(); }

// Needs the model's main chat, navigation and saved chats to exist already, as it connects to all
// three.
AppSidebarHost::AppSidebarHost(ApplicationModel& model) : SidebarHost(&model), m_model(model)
{
    connect(model.mainChat(), &MainChat::chatChanged, this, &SidebarHost::chatChanged);
    connect(model.navigation(), &Navigation::destinationChanged, this, &SidebarHost::destinationChanged);
    const SavedChats* chats = model.savedChatsPart();
    connect(chats, &SavedChats::selectedChatIDChanged, this, &SidebarHost::selectedChatIDChanged);
    connect(chats, &SavedChats::historyErrorChanged, this, &SidebarHost::historyErrorChanged);
    connect(chats, &SavedChats::isOpeningChatChanged, this, &SidebarHost::isOpeningChatChanged);
}

DesktopAuth* AppSidebarHost::auth() const { return m_model.authObject(); }
AccountModel* AppSidebarHost::account() const { return m_model.accountObject(); }
ChatSession* AppSidebarHost::chat() const { return m_model.mainChat()->chat(); }
// The sidebar deals in destination names, while the chat screen's host reads the same destination
// as a number.
QString AppSidebarHost::destination() const { return m_model.navigation()->destinationName(); }
void AppSidebarHost::setDestination(const QString& destination) { m_model.navigation()->setDestinationName(destination); }
// The model object itself is handed out. Changes to its rows are its own to report, which is why
// the constructor connects nothing for it.
SavedChatSectionsModel* AppSidebarHost::sections() const { return m_model.savedChatsPart()->sections(); }
QString AppSidebarHost::selectedChatID() const { return m_model.savedChatsPart()->selectedChatID(); }
QString AppSidebarHost::historyError() const { return m_model.savedChatsPart()->historyError(); }
bool AppSidebarHost::isOpeningChat() const { return m_model.savedChatsPart()->isOpeningChat(); }
void AppSidebarHost::hideSidebar() { m_model.navigation()->setSidebarVisible(false); }
// A new chat starts in the main chat, whereas opening, renaming and removing by identifier go to
// the saved chats.
void AppSidebarHost::newChat() { m_model.mainChat()->newChat(); }
void AppSidebarHost::openChat(const QString& id) { m_model.savedChatsPart()->open(id); }
void AppSidebarHost::renameChat(const QString& id, const QString& title) { m_model.savedChatsPart()->rename(id, title); }
void AppSidebarHost::removeChat(const QString& id) { m_model.savedChatsPart()->remove(id); }
void AppSidebarHost::refreshChats() { m_model.savedChatsPart()->refresh(); }
void AppSidebarHost::refreshBalance() { m_model.session()->refreshBalance(); }
void AppSidebarHost::signOut() { m_model.session()->signOut(); }

// Draws on the most parts of the four: main chat, preferences, navigation, session and scheduling
// all have to exist when it is built.
AppChatScreenHost::AppChatScreenHost(ApplicationModel& model) : ChatScreenHost(&model), m_model(model)
{
    const MainChat* chat = model.mainChat();
    connect(chat, &MainChat::chatChanged, this, &ChatScreenHost::chatChanged);
    connect(chat, &MainChat::contextChanged, this, &ChatScreenHost::contextChanged);
    connect(chat, &MainChat::chatTitleChanged, this, &ChatScreenHost::chatTitleChanged);
    connect(chat, &MainChat::canSaveChanged, this, &ChatScreenHost::canSaveChanged);
    connect(chat, &MainChat::errorMessageChanged, this, &ChatScreenHost::errorMessageChanged);
    connect(chat, &MainChat::replaceLaterMessagesAnswered, this, &ChatScreenHost::replaceLaterMessagesAnswered);
    // This host offers the scale but not the text size, so a change of size is passed on as a
    // change of scale.
    connect(model.preferences(), &WindowPreferences::textSizeChanged, this, &ChatScreenHost::transcriptScaleChanged);
    const Navigation* navigation = model.navigation();
    connect(navigation, &Navigation::destinationChanged, this, &ChatScreenHost::destinationChanged);
    connect(navigation, &Navigation::sidebarVisibleChanged, this, &ChatScreenHost::sidebarVisibleChanged);
    connect(navigation, &Navigation::sidebarAvailableChanged, this, &ChatScreenHost::sidebarAvailableChanged);
    connect(model.session(), &SignedInSession::localDataChanged, this, &ChatScreenHost::hasLocalDataChanged);
    const SchedulingModel* scheduling = model.schedulingObject();
    // Three signals of one type end in a single schedulingChanged, which covers both
    // schedulingBusy() and schedulingStarted(). It may therefore fire when neither answer has
    // changed.
    for (auto signal : {&SchedulingModel::isLoadingChanged, &SchedulingModel::isMutatingChanged,
                        &SchedulingModel::isStartedChanged})
        connect(scheduling, signal, this, &ChatScreenHost::schedulingChanged);
}

AccountModel* AppChatScreenHost::account() const { return m_model.accountObject(); }
ChatSession* AppChatScreenHost::chat() const { return m_model.mainChat()->chat(); }
ChatContext* AppChatScreenHost::context() const { return m_model.mainChat()->context(); }
QString AppChatScreenHost::chatTitle() const { return m_model.mainChat()->chatTitle(); }
bool AppChatScreenHost::canSave() const { return m_model.mainChat()->canSave(); }
QString AppChatScreenHost::errorMessage() const { return m_model.mainChat()->errorMessage(); }
// The message is the main chat's, so what is set or cleared here is also what the settings host
// reports.
void AppChatScreenHost::setErrorMessage(const QString& message) { m_model.mainChat()->setErrorMessage(message); }
double AppChatScreenHost::transcriptScale() const { return m_model.preferences()->transcriptScale(); }
int AppChatScreenHost::destination() const { return m_model.navigation()->destination(); }
bool AppChatScreenHost::sidebarVisible() const { return m_model.navigation()->sidebarVisible(); }
void AppChatScreenHost::setSidebarVisible(bool visible) { m_model.navigation()->setSidebarVisible(visible); }
bool AppChatScreenHost::sidebarAvailable() const { return m_model.navigation()->sidebarAvailable(); }
bool AppChatScreenHost::hasLocalData() const { return m_model.session()->hasLocalData(); }
bool AppChatScreenHost::schedulingBusy() const
{
    // Busy while either is under way: if loading ends during a change, the answer stays true until
    // the change ends too.
    return m_model.scheduling().isLoading() || m_model.scheduling().isMutating();
}
bool AppChatScreenHost::schedulingStarted() const { return m_model.scheduling().isStarted(); }
void AppChatScreenHost::newChat() { m_model.mainChat()->newChat(); }
void AppChatScreenHost::save() { m_model.mainChat()->save(); }
void AppChatScreenHost::confirmReplacingLaterMessages(const QString& turnID)
{
    // Returns no answer. That comes as the replaceLaterMessagesAnswered signal, which the
    // constructor passes on.
    m_model.mainChat()->confirmReplacingLaterMessages(turnID);
}
void AppChatScreenHost::createCollectionItem() { m_model.navigation()->createCollectionItem(); }

// Needs the session, preferences and main chat in place. The model picker's request comes from the
// process-wide AppNotifications instead.
AppComposerHost::AppComposerHost(ApplicationModel& model) : ComposerHost(&model), m_model(model)
{
    connect(model.session(), &SignedInSession::localDataChanged, this, &ComposerHost::hasLocalDataChanged);
    connect(model.preferences(), &WindowPreferences::enterToSendChanged, this, &ComposerHost::enterToSendChanged);
    const MainChat* chat = model.mainChat();
    connect(chat, &MainChat::chatChanged, this, &ComposerHost::chatChanged);
    connect(chat, &MainChat::contextChanged, this, &ComposerHost::contextChanged);
    connect(chat, &MainChat::draftChanged, this, &ComposerHost::draftChanged);
    connect(&AppNotifications::instance(), &AppNotifications::openModelPicker, this, &ComposerHost::openModelPicker);
}

DesktopAuth* AppComposerHost::auth() const { return m_model.authObject(); }
CatalogStore* AppComposerHost::catalog() const { return m_model.catalogObject(); }
AccountModel* AppComposerHost::account() const { return m_model.accountObject(); }
ProjectListModel* AppComposerHost::projects() const { return m_model.projectsPart()->list(); }
AgentListModel* AppComposerHost::agents() const { return m_model.agentsPart()->list(); }
bool AppComposerHost::hasLocalData() const { return m_model.session()->hasLocalData(); }
bool AppComposerHost::enterToSend() const { return m_model.preferences()->enterToSend(); }
// The main chat is handed out as its base type ChatDraft, so the composer depends on no more than
// that.
ChatDraft* AppComposerHost::mainChat() const { return m_model.mainChat(); }
ChatSession* AppComposerHost::chat() const { return m_model.mainChat()->chat(); }
ChatContext* AppComposerHost::context() const { return m_model.mainChat()->context(); }
// The text being written lives in the main chat, not in the composer, so it does not depend on a
// composer staying alive.
QString AppComposerHost::draft() const { return m_model.mainChat()->draft(); }
void AppComposerHost::setDraft(const QString& draft) { m_model.mainChat()->setDraft(draft); }
void AppComposerHost::refreshAgents() { m_model.agentsPart()->refresh(); }
void AppComposerHost::selectProject(const QString& projectID, ChatSession* session, ChatContext* context)
{
    // The caller's session and context are passed on rather than the main chat's, so the choice
    // lands on the chat the composer was showing.
    m_model.projectsPart()->select(projectID, session, context);
}
void AppComposerHost::applyAgent(const QString& agentID, ChatSession* session, ChatContext* context)
{
    // As AgentCollection::apply has it, an empty identifier stands for no agent, and an unknown
    // one or a null session or context changes nothing.
    m_model.agentsPart()->apply(agentID, session, context);
}

} // namespace qm::ui
