#pragma once

#include "QuillmereKit/Scheduling/TaskNotifier.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace qm {

// Announces finished runs through the desktop's notification server (org.freedesktop.Notifications)
// and turns a click on one into opening its result chat, or its task when it saved none. The server
// numbers notifications itself, so the notifier remembers which task and chat each of its own
// numbers stands for; a notification closed without a click (dismissed, expired) opens nothing.
// Lives on the main thread. Made only through create(): a notification in flight keeps it alive.
class UserNotificationTaskNotifier : public QObject,
                                     public TaskNotifier,
                                     public std::enable_shared_from_this<UserNotificationTaskNotifier> {
    Q_OBJECT
public:
    static constexpr const char* chatIDKey = "chatID";
    static constexpr const char* taskIDKey = "taskID";
    // Hint names under which a notification carries its task and chat, for the server and its logs.
    static constexpr const char* taskIDHint = "x-quillmere-taskID";
    static constexpr const char* chatIDHint = "x-quillmere-chatID";
    static constexpr const char* deliveryFailed = "The task finished, but its notification could not be delivered.";
    // How many unanswered notifications are remembered; the oldest is forgotten first.
    static constexpr std::size_t maxRemembered = 256;

    using Open = std::function<void(Uuid)>;

    struct Content {
        std::string title;
        std::string body;
        Uuid taskID;
        std::optional<Uuid> chatID;

        friend bool operator==(const Content&, const Content&) = default;
    };

    static std::shared_ptr<UserNotificationTaskNotifier> create(QDBusConnection bus, Open openChat, Open openTask);
    ~UserNotificationTaskNotifier() override;

    // The notification of a finished run: the task's name as title, the outcome as body.
    static Content content(const ScheduledTask& task, const TaskRun& run);

    // The desktop asks no permission for notifications; this answers whether a notification server
    // answers at all. A failure of the bus call is passed on.
    QCoro::Task<Result<bool>> requestAuthorization();
    // Whether the bus has a notification server, running or activatable: without one, notifications
    // count as denied.
    static QCoro::Task<bool> serverAvailable(QDBusConnection bus);

    // Posts the run's notification. Never fails: a refused delivery only sets errorMessage().
    QCoro::Task<void> notify(ScheduledTask task, TaskRun run) override;

    // The sentence of the last failed delivery; cleared by the next successful one.
    const std::optional<std::string>& errorMessage() const { return m_errorMessage; }

Q_SIGNALS:
    void errorMessageChanged();

private Q_SLOTS:
    void actionInvoked(uint id, const QString& actionKey);
    void notificationClosed(uint id, uint reason);

private:
    UserNotificationTaskNotifier(QDBusConnection bus, Open openChat, Open openTask);
    void setErrorMessage(std::optional<std::string> message);
    void remember(uint id, const Content& content);
    QCoro::Task<bool> serverTakesMarkup();

    QDBusConnection m_bus;
    Open m_openChat;
    Open m_openTask;
    std::optional<std::string> m_errorMessage;
    std::optional<bool> m_markup; // whether the server reads the body as markup; asked once
    struct Target {
        Uuid taskID;
        std::optional<Uuid> chatID;
    };
    std::unordered_map<uint, Target> m_targets;
    std::deque<uint> m_order;
};

} // namespace qm
