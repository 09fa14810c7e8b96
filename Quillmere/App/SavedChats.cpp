#include "SavedChats.h"

#include "ApplicationModel.h"

namespace qm::ui {

SavedChats::SavedChats(ApplicationModel& model) : QObject(&model), m_model(model)
{
    connect(&model, &ApplicationModel::historyErrorChanged, this, &SavedChats::historyErrorChanged);
    connect(&model, &ApplicationModel::isOpeningChatChanged, this, &SavedChats::isOpeningChatChanged);
    connect(&model, &ApplicationModel::failedChatChanged, this, &SavedChats::failedChatChanged);
    m_list.apply(model.savedChats());
    connect(&model, &ApplicationModel::savedChatsChanged, this, [this] { m_list.apply(m_model.savedChats()); });
}

QString SavedChats::historyError() const { return m_model.historyErrorText(); }
bool SavedChats::isOpeningChat() const { return m_model.isOpeningChat(); }
bool SavedChats::hasFailedChat() const { return m_model.hasFailedChat(); }
void SavedChats::open(const QString& id) { m_model.openChat(id); }
void SavedChats::rename(const QString& id, const QString& title) { m_model.renameChat(id, title); }
void SavedChats::remove(const QString& id) { m_model.removeChat(id); }
void SavedChats::refresh() { m_model.retryHistory(); }
void SavedChats::retryFailedChat() { m_model.retryFailedChat(); }

} // namespace qm::ui
