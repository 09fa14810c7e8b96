/*
 * Passes the application model's saved-chat state on to the sidebar and the sidebar's actions back
 * to the model. What it keeps itself is the sectioned list, refilled when the model's chats
 * change, and the selected identifier, worked out from the destination and the current chat
 * session. The other getters read the model directly, and the model's signals are forwarded as
 * their notifications.
 */
#include "SavedChats.h"

#include "ApplicationModel.h"

namespace qm::ui {

SavedChats::SavedChats(ApplicationModel& model)
    : QObject(&model), m_model(model), m_sections(model.scheduling().clock(), this)
{
    connect(&model, &ApplicationModel::historyErrorChanged, this, &SavedChats::historyErrorChanged);
    connect(&model, &ApplicationModel::isOpeningChatChanged, this, &SavedChats::isOpeningChatChanged);
    connect(&model, &ApplicationModel::failedChatChanged, this, &SavedChats::failedChatChanged);
    m_sections.setChats(model.savedChats());
    connect(&model, &ApplicationModel::savedChatsChanged, this, [this] {
        m_sections.setChats(m_model.savedChats());
    });
    // The selection follows the section shown and the main chat's saved identifier, which a new
    // chat session brings with it.
    const auto followChat = [this] {
        // The model can replace its chat session, so the link to the former one is cut first;
        // otherwise links would pile up. On the first call the connection is still empty, and
        // disconnecting it does nothing.
        disconnect(m_savedIDConnection);
        m_savedIDConnection = connect(&m_model.chat(), &ChatSession::savedIDChanged, this, &SavedChats::updateSelectedChatID);
        updateSelectedChatID();
    };
    connect(&model, &ApplicationModel::chatChanged, this, followChat);
    connect(&model, &ApplicationModel::destinationChanged, this, &SavedChats::updateSelectedChatID);
    followChat();
}

void SavedChats::updateSelectedChatID()
{
    QString selected;
    if (m_model.destination() == Destination::Chat)
        selected = m_model.chat().savedIDText();
    // Several signals lead here, and they may leave the selection as it was; bindings are told
    // only of a real change.
    if (selected == m_selectedChatID)
        return;
    m_selectedChatID = selected;
    Q_EMIT selectedChatIDChanged();
}

QString SavedChats::selectedChatID() const { return m_selectedChatID; }

QString SavedChats::historyError() const { return m_model.historyErrorText(); }
bool SavedChats::isOpeningChat() const { return m_model.isOpeningChat(); }
bool SavedChats::hasFailedChat() const { return m_model.hasFailedChat(); }
void SavedChats::open(const QString& id) { m_model.openChat(id); }
void SavedChats::rename(const QString& id, const QString& title) { m_model.renameChat(id, title); }
void SavedChats::remove(const QString& id) { m_model.removeChat(id); }
void SavedChats::refresh() { m_model.retryHistory(); }
void SavedChats::retryFailedChat() { m_model.retryFailedChat(); }

} // namespace qm::ui
