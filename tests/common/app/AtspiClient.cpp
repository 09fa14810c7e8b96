/*
 * Reads and operates an application's accessibility tree over D-Bus. start() gets the
 * accessibility bus's address from the session bus, connects, and looks through the registry's
 * children for the application with the wanted process id; its root object is where a test usually
 * begins. Queries about an object go through one call() that turns errors into an empty message,
 * so a vanished object reads as empty values. Searches and outlines share walk(), which asks for
 * children level by level while the tree may be changing.
 */
#include "AtspiClient.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTest>
#include <QUuid>

namespace qm::test {

namespace {

// Bounds one call only; a walk makes several calls for an object and can take far longer in total.
constexpr int callGuardMs = 20000;
constexpr int startGuardMs = 30000;
// Bounds for walking a tree that might loop or be huge: a broken tree fails the test, never hangs it.
constexpr int maximumDepth = 64;
// Also caps the entries read from a single reply in children() and actions().
constexpr int maximumObjects = 5000;

const QString registryService = QStringLiteral("org.a11y.atspi.Registry");
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");

// The state names in the order of the protocol's bits.
const char* const stateNames[] = {
    "invalid", "active", "armed", "busy", "checked", "collapsed", "defunct", "editable", "enabled",
    "expandable", "expanded", "focusable", "focused", "has-tooltip", "horizontal", "iconified", "modal",
    "multi-line", "multiselectable", "opaque", "pressed", "resizable", "selectable", "selected", "sensitive",
    "showing", "single-line", "stale", "transient", "vertical", "visible", "manages-descendants",
    "indeterminate", "required", "truncated", "animated", "invalid-entry", "supports-autocompletion",
    "selectable-text", "is-default", "visited", "checkable", "has-popup", "read-only",
};
// The table is indexed by bit number, so headers that define another number of states must stop
// the build here.
static_assert(std::size(stateNames) == ATSPI_STATE_LAST_DEFINED);

// A bit past the table still gets a readable name: 50 becomes "state-50".
QString stateName(int bit)
{
    return bit < int(std::size(stateNames)) ? QString::fromLatin1(stateNames[bit]) : QStringLiteral("state-%1").arg(bit);
}

// Reading moves the argument's position past this structure, which is how children() steps through
// an array with it.
AtspiObject readObject(const QDBusArgument& argument)
{
    AtspiObject object;
    QDBusObjectPath path;
    argument.beginStructure();
    argument >> object.service >> path;
    argument.endStructure();
    object.path = path.path();
    return object;
}

// An object reference `(so)` from a reply or a property value, or a null object.
AtspiObject objectFrom(const QVariant& value)
{
    if (!value.canConvert<QDBusArgument>())
        return {};
    const auto argument = value.value<QDBusArgument>();
    // The signature is checked first because reading fields of other types would not give a usable
    // reference.
    if (argument.currentSignature() != QLatin1String("(so)"))
        return {};
    return readObject(argument);
}

} // namespace

QString AtspiStates::toString() const
{
    QStringList names;
    // Goes through all 64 bits, so unknown states show up as well. For 0x1100, bits 8 and 12 are
    // set and the result is "enabled focused".
    for (int bit = 0; bit < 64; ++bit) {
        if ((m_bits >> unsigned(bit)) & 1u)
            names << stateName(bit);
    }
    return names.join(QLatin1Char(' '));
}

// Collects all differences before returning, so one failure message tells the whole story. With
// busy and enabled set, asking for focused present and busy absent gives "without focused, with
// busy (states: busy enabled)".
QString AtspiStates::mismatch(std::initializer_list<AtspiStateType> present, std::initializer_list<AtspiStateType> absent) const
{
    QStringList wrong;
    for (AtspiStateType state : present) {
        if (!has(state))
            wrong << QStringLiteral("without %1").arg(stateName(state));
    }
    for (AtspiStateType state : absent) {
        if (has(state))
            wrong << QStringLiteral("with %1").arg(stateName(state));
    }
    if (wrong.isEmpty())
        return {};
    return wrong.join(QStringLiteral(", ")) + QStringLiteral(" (states: ") + toString() + QLatin1Char(')');
}

// Qt keeps connections in a table by name for the whole process, so a random name keeps two
// clients apart. The name must be initialised before m_bus, which is built from it and stays
// unconnected until start().
AtspiClient::AtspiClient()
    : m_connectionName(QStringLiteral("qm-atspi-client-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_bus(m_connectionName)
{
}

AtspiClient::~AtspiClient()
{
    // Lets go of this handle first: Qt keeps the connection open as long as a QDBusConnection
    // still refers to it.
    m_bus = QDBusConnection(QString());
    QDBusConnection::disconnectFromBus(m_connectionName);
}

// Returns the reply as it came, errors included, so that start() can report the error's text.
// Other events of this thread run inside the loop, so the interface may change during a call.
QDBusMessage AtspiClient::call(QDBusConnection bus, const QDBusMessage& message)
{
    QDBusPendingCallWatcher watcher(bus.asyncCall(message, callGuardMs));
    // A call that has already ended, such as one that failed at once, needs no loop.
    if (!watcher.isFinished()) {
        QEventLoop loop;
        QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return watcher.reply();
}

QDBusMessage AtspiClient::call(const AtspiObject& object, const char* interface, const char* method,
                               const QVariantList& arguments)
{
    if (object.isNull())
        return {};
    QDBusMessage message = QDBusMessage::createMethodCall(object.service, object.path, QString::fromLatin1(interface),
                                                          QString::fromLatin1(method));
    message.setArguments(arguments);
    const QDBusMessage reply = call(m_bus, message);
    // An error or a timeout becomes a message without arguments, so callers need only check for
    // those.
    return reply.type() == QDBusMessage::ReplyMessage ? reply : QDBusMessage();
}

QVariant AtspiClient::property(const AtspiObject& object, const char* interface, const char* name)
{
    const QDBusMessage reply = call(object, "org.freedesktop.DBus.Properties", "Get",
                                    {QString::fromLatin1(interface), QString::fromLatin1(name)});
    if (reply.arguments().isEmpty())
        return {};
    // The Get method wraps the property's value in a D-Bus variant, which is taken off here.
    return reply.arguments().constFirst().value<QDBusVariant>().variant();
}

bool AtspiClient::start() { return start(QCoreApplication::applicationPid()); }

bool AtspiClient::start(qint64 applicationPid)
{
    // Asking wakes Qt's bridge, which then connects to the accessibility bus from the event loop.
    QAccessible::isActive();
    // The bus's address, from its launcher on the session bus.
    const QDBusMessage request = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                                QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
    // Asked on the session bus, as m_bus has no connection yet.
    const QDBusMessage address = call(QDBusConnection::sessionBus(), request);
    if (address.type() != QDBusMessage::ReplyMessage || address.arguments().isEmpty()) {
        m_error = QStringLiteral("no accessibility bus on the session bus (run under test-session --desktop): ")
            + address.errorMessage();
        return false;
    }
    m_bus = QDBusConnection::connectToBus(address.arguments().constFirst().toString(), m_connectionName);
    if (!m_bus.isConnected()) {
        m_error = QStringLiteral("cannot connect to the accessibility bus: ") + m_bus.lastError().message();
        return false;
    }

    // The desktop lists every registered application; ours is the one whose connection this process owns.
    const AtspiObject desktop{registryService, rootPath};
    const auto pid = uint(applicationPid);
    // Registration happens some time after the bridge wakes, so the list is asked for again and
    // again. The deadline is checked between rounds only, so a slow round can overrun it.
    QDeadlineTimer deadline(startGuardMs);
    while (!deadline.hasExpired()) {
        for (const AtspiObject& application : children(desktop)) {
            QDBusMessage owner = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
            owner << application.service;
            // Must go to the accessibility bus: a connection name has meaning only on the bus that
            // gave it out.
            const QDBusMessage reply = call(m_bus, owner);
            // An application that left since the list was read gives an error reply and is passed
            // over.
            if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toUInt() == pid) {
                m_application = application;
                return true;
            }
        }
        // Waits with events running, since a bridge in this process needs them to register.
        QTest::qWait(20);
    }
    m_error = QStringLiteral("the application did not register with the desktop's accessibility registry "
                             "(accessibility %1)")
                  .arg(QAccessible::isActive() ? QStringLiteral("active") : QStringLiteral("not active"));
    return false;
}

QString AtspiClient::name(const AtspiObject& object)
{
    return property(object, "org.a11y.atspi.Accessible", "Name").toString();
}

QString AtspiClient::description(const AtspiObject& object)
{
    return property(object, "org.a11y.atspi.Accessible", "Description").toString();
}

AtspiRole AtspiClient::role(const AtspiObject& object)
{
    const QDBusMessage reply = call(object, "org.a11y.atspi.Accessible", "GetRole");
    return reply.arguments().isEmpty() ? ATSPI_ROLE_INVALID : AtspiRole(reply.arguments().constFirst().toUInt());
}

QString AtspiClient::roleName(const AtspiObject& object)
{
    const QDBusMessage reply = call(object, "org.a11y.atspi.Accessible", "GetRoleName");
    return reply.arguments().value(0).toString();
}

AtspiStates AtspiClient::states(const AtspiObject& object)
{
    const QDBusMessage reply = call(object, "org.a11y.atspi.Accessible", "GetState");
    if (reply.arguments().isEmpty())
        return {};
    const auto words = qdbus_cast<QList<uint>>(reply.arguments().constFirst());
    quint64 bits = 0;
    // The first word holds states 0 to 31, the second 32 to 63: {0x100, 0x200} sets bits 8 and 41,
    // enabled and checkable. The cast comes before the shift because a 32-bit value cannot be
    // shifted by 32, and the limit of two words keeps the shift below 64.
    for (qsizetype i = 0; i < qMin<qsizetype>(words.size(), 2); ++i)
        bits |= quint64(words[i]) << (32 * i);
    return AtspiStates(bits);
}

QStringList AtspiClient::interfaces(const AtspiObject& object)
{
    const QDBusMessage reply = call(object, "org.a11y.atspi.Accessible", "GetInterfaces");
    return reply.arguments().isEmpty() ? QStringList() : qdbus_cast<QStringList>(reply.arguments().constFirst());
}

AtspiObject AtspiClient::parent(const AtspiObject& object)
{
    return objectFrom(property(object, "org.a11y.atspi.Accessible", "Parent"));
}

QList<AtspiObject> AtspiClient::children(const AtspiObject& object)
{
    QList<AtspiObject> found;
    const QDBusMessage reply = call(object, "org.a11y.atspi.Accessible", "GetChildren");
    if (reply.arguments().isEmpty() || !reply.arguments().constFirst().canConvert<QDBusArgument>())
        return found;
    // Must be const: on a non-const QDBusArgument, endArray() picks the overload for writing.
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(so)"))
        return found;
    argument.beginArray();
    while (!argument.atEnd() && found.size() < maximumObjects)
        found << readObject(argument);
    argument.endArray();
    return found;
}

QRect AtspiClient::extents(const AtspiObject& object)
{
    constexpr uint screenCoordinates = 0;
    // The argument has to travel as an unsigned integer, so the variant is made from a uint rather
    // than an int.
    const QDBusMessage reply = call(object, "org.a11y.atspi.Component", "GetExtents", {QVariant::fromValue(screenCoordinates)});
    if (reply.arguments().isEmpty() || !reply.arguments().constFirst().canConvert<QDBusArgument>())
        return {};
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("(iiii)"))
        return {};
    int x = 0, y = 0, width = 0, height = 0;
    argument.beginStructure();
    argument >> x >> y >> width >> height;
    argument.endStructure();
    return QRect(x, y, width, height);
}

QRect AtspiClient::extentsAtRest(const AtspiObject& object, int milliseconds)
{
    // Longer than a frame of a busy machine's application, short beside a person's pause before a click.
    constexpr int pauseMs = 150;
    const QDeadlineTimer deadline(milliseconds);
    QRect last = extents(object);
    for (;;) {
        QTest::qWait(pauseMs);
        const QRect now = extents(object);
        // An empty rectangle never counts as rest, since the object may not be shown yet. Looks at
        // x = 10, 40 and 40 return the third, after two pauses.
        if (now == last && !now.isEmpty())
            return now;
        // Checked after the comparison, so even a limit of 0 allows two looks.
        if (deadline.hasExpired())
            return {};
        last = now;
    }
}

// A name's position in the list is the index that doAction() sends, so entries must keep the order
// of the reply.
QStringList AtspiClient::actions(const AtspiObject& object)
{
    QStringList names;
    const QDBusMessage reply = call(object, "org.a11y.atspi.Action", "GetActions");
    if (reply.arguments().isEmpty() || !reply.arguments().constFirst().canConvert<QDBusArgument>())
        return names;
    const auto argument = reply.arguments().constFirst().value<QDBusArgument>();
    if (argument.currentSignature() != QLatin1String("a(sss)"))
        return names;
    argument.beginArray();
    while (!argument.atEnd() && names.size() < maximumObjects) {
        QString name, description, keyBinding;
        argument.beginStructure();
        argument >> name >> description >> keyBinding;
        argument.endStructure();
        names << name;
    }
    argument.endArray();
    return names;
}

bool AtspiClient::doAction(const AtspiObject& object, const QString& action)
{
    // Looked up afresh for this call, as an object's actions can change; of two with the same name
    // the first is run.
    const qsizetype index = actions(object).indexOf(action);
    if (index < 0)
        return false;
    const QDBusMessage reply = call(object, "org.a11y.atspi.Action", "DoAction", {int(index)});
    return reply.arguments().value(0).toBool();
}

std::optional<QString> AtspiClient::text(const AtspiObject& object)
{
    if (!interfaces(object).contains(QLatin1String("org.a11y.atspi.Text")))
        return std::nullopt;
    // An end offset of -1 means the end of the text. An empty text comes back as an empty string,
    // distinct from nullopt.
    const QDBusMessage reply = call(object, "org.a11y.atspi.Text", "GetText", {0, -1});
    if (reply.arguments().isEmpty())
        return std::nullopt;
    return reply.arguments().constFirst().toString();
}

// Visits an object before its children. The budget is one count shared by the whole recursion, and
// an object met twice is charged twice, so a loop ends too. When `visit` returns false, only the
// objects below that one are skipped; its siblings still follow.
void AtspiClient::walk(const AtspiObject& object, int depth, int& budget,
                       const std::function<bool(const AtspiObject&, int)>& visit)
{
    if (object.isNull() || depth > maximumDepth || budget <= 0)
        return;
    --budget;
    if (!visit(object, depth))
        return;
    for (const AtspiObject& child : children(object))
        walk(child, depth + 1, budget, visit);
}

QList<AtspiObject> AtspiClient::findAll(const AtspiObject& root, const std::function<bool(const AtspiObject&)>& match)
{
    QList<AtspiObject> found;
    int budget = maximumObjects;
    walk(root, 0, budget, [&](const AtspiObject& object, int) {
        if (match(object))
            found << object;
        // Goes on below a match, so matches nested in one another are all found.
        return true;
    });
    return found;
}

AtspiObject AtspiClient::find(const AtspiObject& root, AtspiRole wanted, const QString& wantedName)
{
    const QList<AtspiObject> found = findAll(root, [&](const AtspiObject& object) {
        // The role is compared first, which saves the call for the name on objects of another
        // role.
        return role(object) == wanted && name(object) == wantedName;
    });
    return found.isEmpty() ? AtspiObject() : found.constFirst();
}

AtspiObject AtspiClient::find(const AtspiObject& root, const QString& wantedName)
{
    // Parents come before their children, so a container with the same name as its child is the
    // one returned. The whole tree is walked even after a match.
    const QList<AtspiObject> found = findAll(root, [&](const AtspiObject& object) { return name(object) == wantedName; });
    return found.isEmpty() ? AtspiObject() : found.constFirst();
}

bool AtspiClient::reachable(const AtspiObject& object)
{
    // Compares service and path. Before start() has succeeded the application is a null object,
    // the walk ends at once and the answer is false.
    return !findAll(m_application, [&](const AtspiObject& candidate) { return candidate == object; }).isEmpty();
}

QString AtspiClient::outline(const AtspiObject& root)
{
    QString text;
    int budget = maximumObjects;
    walk(root, 0, budget, [&](const AtspiObject& object, int depth) {
        // Two spaces for a level of depth: a button right below the root might read `  push button
        // "Save" [enabled focusable]`.
        text += QString(depth * 2, QLatin1Char(' ')) + roleName(object) + QStringLiteral(" \"") + name(object)
            + QStringLiteral("\" [") + states(object).toString() + QStringLiteral("]\n");
        return true;
    });
    return text;
}

} // namespace qm::test
