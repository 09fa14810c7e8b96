/*
 * Holds one global shortcut through the desktop portal by a chain of two asynchronous requests on
 * the session bus. grab() drops whatever was held and calls CreateSession; the answer reaches
 * sessionCreated(), which stores the session handle and goes on to BindShortcuts, whose answer
 * reaches shortcutsBound(). Only then is m_bound set and activated() passes key presses to the
 * callback. m_requestPath names the one request being awaited and also lets a late reply be
 * recognised as stale. Errors at each stage go through fail(), which releases everything before it
 * reports.
 */
#include "QuillmereKit/Desktop/GlobalShortcutsPortal.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>

#include <utility>

namespace {

// One entry of BindShortcuts' shortcut list: an identifier and its properties, "(sa{sv})".
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// The fields must be streamed in the same order as in operator>>, because the D-Bus signature is
// derived from what is written here.
QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

// qDBusRegisterMetaType() needs both directions, although shortcuts are only sent in this code.
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace

// Lets QVariant::fromValue() carry the type in bind(); the macro has to stand at global scope,
// outside namespace qm.
Q_DECLARE_METATYPE(PortalShortcut)

namespace qm {

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Pads 64 random bits to 16 hex digits, so 255 gives "quillmere_00000000000000ff". The token
// becomes an element of an object path, where D-Bus allows only ASCII letters, digits and
// underscores.
QString newToken() { return QStringLiteral("quillmere_%1").arg(QRandomGenerator::global()->generate64(), 16, 16, QChar(u'0')); }

// The keysym names of the keys a shortcut may use, by input code.
QString keyName(std::uint32_t code)
{
    static constexpr std::pair<std::uint32_t, const char*> names[] = {
        {1, "Escape"}, {2, "1"}, {3, "2"}, {4, "3"}, {5, "4"}, {6, "5"}, {7, "6"}, {8, "7"}, {9, "8"}, {10, "9"},
        {11, "0"}, {12, "minus"}, {13, "equal"}, {14, "BackSpace"}, {15, "Tab"}, {16, "q"}, {17, "w"}, {18, "e"},
        {19, "r"}, {20, "t"}, {21, "y"}, {22, "u"}, {23, "i"}, {24, "o"}, {25, "p"}, {26, "bracketleft"},
        {27, "bracketright"}, {28, "Return"}, {30, "a"}, {31, "s"}, {32, "d"}, {33, "f"}, {34, "g"}, {35, "h"},
        {36, "j"}, {37, "k"}, {38, "l"}, {39, "semicolon"}, {40, "apostrophe"}, {41, "grave"}, {43, "backslash"},
        {44, "z"}, {45, "x"}, {46, "c"}, {47, "v"}, {48, "b"}, {49, "n"}, {50, "m"}, {51, "comma"}, {52, "period"},
        {53, "slash"}, {57, "space"}, {59, "F1"}, {60, "F2"}, {61, "F3"}, {62, "F4"}, {63, "F5"}, {64, "F6"},
        {65, "F7"}, {66, "F8"}, {67, "F9"}, {68, "F10"}, {87, "F11"}, {88, "F12"}, {102, "Home"}, {103, "Up"},
        {104, "Prior"}, {105, "Left"}, {106, "Right"}, {107, "End"}, {108, "Down"}, {109, "Next"}, {110, "Insert"},
        {111, "Delete"},
    };
    for (const auto& [key, name] : names) {
        if (key == code)
            return QString::fromLatin1(name);
    }
    // A code without an entry, such as 29, gives an empty string, which callers treat as "no
    // name".
    return {};
}

} // namespace

QString GlobalShortcutsPortal::preferredTrigger(const QuickChatShortcut& shortcut)
{
    // The key is looked up before the modifiers, so an unnamed key gives an empty trigger and not
    // a dangling "CTRL+". With shift and super held, code 30 gives "SHIFT+LOGO+a".
    const QString key = keyName(shortcut.keyCode);
    if (key.isEmpty())
        return {};
    QString trigger;
    if (shortcut.modifiers & QuickChatShortcut::ctrl)
        trigger += u"CTRL+";
    if (shortcut.modifiers & QuickChatShortcut::alt)
        trigger += u"ALT+";
    if (shortcut.modifiers & QuickChatShortcut::shift)
        trigger += u"SHIFT+";
    if (shortcut.modifiers & QuickChatShortcut::super)
        trigger += u"LOGO+";
    return trigger + key;
}

std::unique_ptr<GlobalHotKey::Grabber> GlobalShortcutsPortal::open(std::function<void()> activated,
                                                                   std::function<void(const QString&)> failed)
{
    if (!QDBusConnection::sessionBus().isConnected())
        return nullptr;
    // std::make_unique could not reach the private constructor.
    return std::unique_ptr<GlobalHotKey::Grabber>(new GlobalShortcutsPortal(std::move(activated), std::move(failed)));
}

GlobalShortcutsPortal::GlobalShortcutsPortal(std::function<void()> activated, std::function<void(const QString&)> failed)
    : m_activated(std::move(activated)), m_failed(std::move(failed))
{
    // Both types must be registered before bind() marshals them: the struct as one entry, the list
    // as the array that BindShortcuts takes.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
    // Subscribed once for the object's lifetime and not per session, so activated() has to filter
    // by session itself.
    QDBusConnection::sessionBus().connect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"),
                                          this, SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    // The session bus connection is shared by the process and outlives this object, so the session
    // has to be closed explicitly.
    release();
    QDBusConnection::sessionBus().disconnect(portalService, portalPath, shortcutsInterface, QStringLiteral("Activated"),
                                             this, SLOT(activated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
}

void GlobalShortcutsPortal::request(const QString& method, QList<QVariant> arguments, QVariantMap options,
                                    const char* slot)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    // The options go in last, after the token has been inserted, because append() stores a copy.
    arguments.append(options);
    // The portal names the request after our connection and the token; listening before the call
    // means its answer cannot be missed.
    QString sender = bus.baseService();
    // A unique name such as ":1.42" loses its colon and has its dots replaced, giving "1_42" as
    // the path element.
    sender.remove(0, 1).replace(u'.', u'_');
    const QString path = portalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
    bus.connect(portalService, path, requestInterface, QStringLiteral("Response"), this, slot);
    // Set before the call is sent, since the reply handler compares its own path with this one.
    m_requestPath = path;

    QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, shortcutsInterface, method);
    call.setArguments(arguments);
    // With this object as parent and as context of the connection, the handler cannot run after
    // destruction. It keeps `slot` as a bare pointer, which relies on callers passing SLOT()
    // literals that last as long as the program.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, path, slot] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (m_requestPath != path)
            return; // released or superseded meanwhile
        // The call itself was refused, so no Response will follow and the failure has to be
        // reported from here.
        if (reply.isError()) {
            fail(HotKeyError::unsupported);
            return;
        }
        // An older portal may name the request otherwise.
        const QString answered = reply.value().path();
        // Moves the subscription to the path the portal really uses and records it, so that the
        // Response handler and release() later disconnect the right one.
        if (answered != path) {
            QDBusConnection bus = QDBusConnection::sessionBus();
            bus.disconnect(portalService, path, requestInterface, QStringLiteral("Response"), this, slot);
            bus.connect(portalService, answered, requestInterface, QStringLiteral("Response"), this, slot);
            m_requestPath = answered;
        }
    });
}

Result<void> GlobalShortcutsPortal::grab(const QuickChatShortcut& shortcut)
{
    release();
    // Kept because the shortcut is not needed until bind(), which runs after the session's
    // Response has arrived.
    m_wanted = shortcut;
    QVariantMap options;
    // Names the session; request() adds a separate handle_token that names the request.
    options.insert(QStringLiteral("session_handle_token"), newToken());
    request(QStringLiteral("CreateSession"), {}, options, SLOT(sessionCreated(uint, QVariantMap)));
    return {};
}

void GlobalShortcutsPortal::sessionCreated(uint response, const QVariantMap& results)
{
    // Must come before m_requestPath is cleared, and before bind() puts the next request's path
    // there.
    QDBusConnection::sessionBus().disconnect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"),
                                             this, SLOT(sessionCreated(uint, QVariantMap)));
    m_requestPath.clear();
    const QVariant handle = results.value(QStringLiteral("session_handle"));
    // Accepts the handle as an object path or as a plain string. A missing entry becomes an empty
    // string, which the next check rejects.
    const QString session = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
    if (response != 0 || session.isEmpty()) {
        fail(HotKeyError::unsupported);
        return;
    }
    m_session = session;
    bind();
}

void GlobalShortcutsPortal::bind()
{
    QVariantMap properties;
    properties.insert(QStringLiteral("description"), QStringLiteral("Show or hide the quick chat"));
    const QString trigger = preferredTrigger(m_wanted);
    if (!trigger.isEmpty())
        properties.insert(QStringLiteral("preferred_trigger"), trigger);
    const QList<PortalShortcut> shortcuts{PortalShortcut{QString::fromLatin1(shortcutID), properties}};
    // The arguments follow BindShortcuts' order; request() appends the options map as the last
    // one.
    request(QStringLiteral("BindShortcuts"),
            {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(shortcuts), QString()}, {},
            SLOT(shortcutsBound(uint, QVariantMap)));
}

void GlobalShortcutsPortal::shortcutsBound(uint response, const QVariantMap&)
{
    QDBusConnection::sessionBus().disconnect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"),
                                             this, SLOT(shortcutsBound(uint, QVariantMap)));
    m_requestPath.clear();
    // Any code but 0 means the shortcut was not bound, for instance because the user declined.
    // fail() then also closes the session that was opened for it.
    if (response != 0) {
        fail(HotKeyError::unavailable);
        return;
    }
    // Says only that the portal accepted the request. The results are not read, so the trigger in
    // use may differ from the preferred one.
    m_bound = true;
}

void GlobalShortcutsPortal::activated(const QDBusObjectPath& session, const QString& id, qulonglong, const QVariantMap&)
{
    // Drops signals that arrive before binding is complete, or that belong to another session or
    // shortcut id.
    if (m_bound && session.path() == m_session && id == QLatin1String(shortcutID))
        m_activated();
}

void GlobalShortcutsPortal::release()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!m_requestPath.isEmpty()) {
        // The path does not tell which of the two stages is pending, so both slots are
        // disconnected; the one that was never connected is unaffected.
        bus.disconnect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                       SLOT(sessionCreated(uint, QVariantMap)));
        bus.disconnect(portalService, m_requestPath, requestInterface, QStringLiteral("Response"), this,
                       SLOT(shortcutsBound(uint, QVariantMap)));
        m_requestPath.clear();
    }
    if (!m_session.isEmpty()) {
        // The reply is not awaited; the local state is cleared at once, so a second release()
        // sends nothing.
        bus.asyncCall(QDBusMessage::createMethodCall(portalService, m_session, QStringLiteral("org.freedesktop.portal.Session"),
                                                     QStringLiteral("Close")));
        m_session.clear();
    }
    m_bound = false;
}

void GlobalShortcutsPortal::fail(HotKeyError::Kind kind)
{
    // Releasing comes first, so the callback already sees isGrabbed() as false, and a grab() made
    // from inside it is not undone afterwards.
    release();
    if (m_failed)
        m_failed(QString::fromStdString(HotKeyError{kind}.description()));
}

} // namespace qm
