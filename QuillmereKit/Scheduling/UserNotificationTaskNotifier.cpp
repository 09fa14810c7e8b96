/*
 * Posts a desktop notification for a finished run over D-Bus and opens the matching chat or task
 * when it is clicked. notify() builds the text, asks once whether the server reads markup, sends
 * the message and files the returned number under its target. The server's signals later bring
 * that number back: a click uses up the target, a close discards it. m_targets and m_order must
 * always hold the same numbers, so code that changes one has to change the other.
 */
#include "QuillmereKit/Scheduling/UserNotificationTaskNotifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QStringList>
#include <QVariantMap>
#include <qcorodbuspendingcall.h>

#include <algorithm>

namespace qm {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

// The length is passed along, so a null character inside the text does not cut it short.
QString fromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A server that reads bodies as markup would otherwise take a task's text for tags.
QString escapedForMarkup(const QString& text)
{
    return text.toHtmlEscaped();
}

} // namespace

// The constructor is private, which rules out std::make_shared. The object must be owned by a
// shared_ptr, because shared_from_this() in the coroutines relies on it.
std::shared_ptr<UserNotificationTaskNotifier> UserNotificationTaskNotifier::create(QDBusConnection bus, Open openChat,
                                                                                   Open openTask)
{
    return std::shared_ptr<UserNotificationTaskNotifier>(
        new UserNotificationTaskNotifier(std::move(bus), std::move(openChat), std::move(openTask)));
}

UserNotificationTaskNotifier::UserNotificationTaskNotifier(QDBusConnection bus, Open openChat, Open openTask)
    : m_bus(std::move(bus)), m_openChat(std::move(openChat)), m_openTask(std::move(openTask))
{
    // SLOT() names the slot as text that is matched at run time: renaming a slot or changing its
    // parameters still compiles, but the signal no longer arrives.
    m_bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                  SLOT(actionInvoked(uint, QString)));
    m_bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                  SLOT(notificationClosed(uint, uint)));
}

UserNotificationTaskNotifier::~UserNotificationTaskNotifier()
{
    // The arguments must equal those given to connect, or the subscription is not found.
    m_bus.disconnect(service, path, interface, QStringLiteral("ActionInvoked"), this,
                     SLOT(actionInvoked(uint, QString)));
    m_bus.disconnect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                     SLOT(notificationClosed(uint, uint)));
}

UserNotificationTaskNotifier::Content UserNotificationTaskNotifier::content(const ScheduledTask& task, const TaskRun& run)
{
    Content content;
    content.title = task.name;
    // Any status other than succeeded reads as a failure. With the error "Timed out" the body is
    // "Failed. Timed out"; without one it points to the app.
    if (run.status == TaskRun::Status::succeeded)
        content.body = "Succeeded. Result saved as a chat.";
    else
        content.body = "Failed. " + run.error.value_or("Open Quillmere for details.");
    content.taskID = task.id;
    content.chatID = run.chatID;
    return content;
}

QCoro::Task<Result<bool>> UserNotificationTaskNotifier::requestAuthorization()
{
    // Keeps the notifier alive while the coroutine waits for the bus.
    auto self = shared_from_this();
    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetServerInformation"));
    const QDBusMessage reply = co_await m_bus.asyncCall(call);
    // Only the kind of reply counts, not its content; an error reply gives false.
    co_return reply.type() == QDBusMessage::ReplyMessage;
}

QCoro::Task<bool> UserNotificationTaskNotifier::serverAvailable(QDBusConnection bus)
{
    // A plain function, not a coroutine, so holding the bus by reference is fine: the parameter
    // lives as long as the enclosing coroutine.
    const auto ask = [&bus](const char* method, const QVariantList& arguments) {
        auto call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"),
                                                   QStringLiteral("/org/freedesktop/DBus"),
                                                   QStringLiteral("org.freedesktop.DBus"), QString::fromLatin1(method));
        call.setArguments(arguments);
        return bus.asyncCall(call);
    };
    QDBusPendingCall owned = ask("NameHasOwner", {service});
    co_await qCoro(owned).waitForFinished();
    // value(0) of an empty argument list is an invalid QVariant, which reads as false.
    if (!owned.isError() && owned.reply().arguments().value(0).toBool())
        co_return true;
    // A server that is not running still counts if the bus can start it on demand.
    QDBusPendingCall activatable = ask("ListActivatableNames", {});
    co_await qCoro(activatable).waitForFinished();
    co_return !activatable.isError() && activatable.reply().arguments().value(0).toStringList().contains(service);
}

// Takes no shared_ptr of its own; the one held by notify() keeps the object alive during the wait.
QCoro::Task<bool> UserNotificationTaskNotifier::serverTakesMarkup()
{
    if (!m_markup) {
        auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("GetCapabilities"));
        const QDBusMessage reply = co_await m_bus.asyncCall(call);
        const QDBusReply<QStringList> capabilities(reply);
        // Without an answer, escape (plain text shown escaped is merely ugly) and ask again next time.
        if (!capabilities.isValid())
            co_return true;
        m_markup = capabilities.value().contains(QStringLiteral("body-markup"));
    }
    co_return *m_markup;
}

// The task and run are taken by value because the coroutine outlives the caller's statement.
QCoro::Task<void> UserNotificationTaskNotifier::notify(ScheduledTask task, TaskRun run)
{
    auto self = shared_from_this();
    const Content shown = content(task, run);
    QString body = fromUtf8(shown.body);
    if (co_await serverTakesMarkup())
        body = escapedForMarkup(body);

    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("com.quillmere.Quillmere"));
    hints.insert(QString::fromLatin1(taskIDHint), QString::fromStdString(shown.taskID.toString()));
    if (shown.chatID)
        hints.insert(QString::fromLatin1(chatIDHint), QString::fromStdString(shown.chatID->toString()));
    // Actions are pairs of key and label; "default" is the key sent for a click on the
    // notification itself.
    const QStringList actions{QStringLiteral("default"),
                              shown.chatID ? QStringLiteral("Open Chat") : QStringLiteral("Open Task")};

    auto call = QDBusMessage::createMethodCall(service, path, interface, QStringLiteral("Notify"));
    // The order and integer types must match the signature of Notify. 0u replaces no earlier
    // notification, and -1 leaves the expiry to the server.
    call << QStringLiteral("Quillmere") << 0u << QStringLiteral("com.quillmere.Quillmere") << fromUtf8(shown.title)
         << body << actions << hints << -1;
    const QDBusMessage reply = co_await m_bus.asyncCall(call);
    const QDBusReply<uint> id(reply);
    if (!id.isValid()) {
        setErrorMessage(deliveryFailed);
        co_return;
    }
    remember(id.value(), shown);
    setErrorMessage(std::nullopt);
}

void UserNotificationTaskNotifier::remember(uint id, const Content& content)
{
    // A number already known gets the new target but no second entry in m_order, so each number
    // stands there once.
    if (m_targets.insert_or_assign(id, Target{content.taskID, content.chatID}).second)
        m_order.push_back(id);
    // The 257th number pushes out the oldest one; a later click on that notification then opens
    // nothing.
    while (m_order.size() > maxRemembered) {
        m_targets.erase(m_order.front());
        m_order.pop_front();
    }
}

void UserNotificationTaskNotifier::actionInvoked(uint id, const QString& actionKey)
{
    Q_UNUSED(actionKey); // every action of ours opens the same place
    const auto found = m_targets.find(id);
    if (found == m_targets.end())
        return; // another application's notification, or one already answered
    // Copied before the erase, which would leave the iterator's entry dangling.
    const Target target = found->second;
    m_targets.erase(found);
    // The find cannot miss, since each number in m_targets is also in m_order.
    m_order.erase(std::find(m_order.begin(), m_order.end(), id));
    // The callbacks run from the event loop, never inside the bus's signal delivery.
    if (target.chatID) {
        // The callback and identifier are copied into the queued call. With this as its context,
        // the call is dropped if the notifier is destroyed first.
        QMetaObject::invokeMethod(this, [open = m_openChat, chat = *target.chatID] { open(chat); }, Qt::QueuedConnection);
    } else {
        QMetaObject::invokeMethod(this, [open = m_openTask, task = target.taskID] { open(task); }, Qt::QueuedConnection);
    }
}

void UserNotificationTaskNotifier::notificationClosed(uint id, uint reason)
{
    Q_UNUSED(reason); // dismissed, expired or closed by a call: none of them is a click
    // Unknown numbers, including those already clicked, erase nothing and leave m_order alone.
    if (m_targets.erase(id) > 0)
        m_order.erase(std::find(m_order.begin(), m_order.end(), id));
}

void UserNotificationTaskNotifier::setErrorMessage(std::optional<std::string> message)
{
    // Repeated failures with the same sentence emit the signal only once.
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    Q_EMIT errorMessageChanged();
}

} // namespace qm
