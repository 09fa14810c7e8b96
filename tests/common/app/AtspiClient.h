#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atspi/atspi-constants.h>

#include <functional>
#include <initializer_list>
#include <optional>

namespace qm::test {

// One object of the accessibility tree as an assistive technology addresses it: the name of a
// connection on the accessibility bus and the object's path there.
struct AtspiObject {
    QString service;
    QString path;

    bool isNull() const { return service.isEmpty() || path.isEmpty() || path == QLatin1String("/org/a11y/atspi/null"); }
    friend bool operator==(const AtspiObject&, const AtspiObject&) = default;
};

// The state set of an object (the AT-SPI bits), with the names for messages.
class AtspiStates {
public:
    AtspiStates() = default;
    explicit AtspiStates(quint64 bits) : m_bits(bits) {}
    bool has(AtspiStateType state) const { return (m_bits >> unsigned(state)) & 1u; }
    // "enabled sensitive showing ..." in the order of the protocol.
    QString toString() const;
    // Empty when every state of `present` is set and none of `absent`; else what differs and the whole set.
    QString mismatch(std::initializer_list<AtspiStateType> present, std::initializer_list<AtspiStateType> absent = {}) const;

private:
    quint64 m_bits = 0;
};

// A screen reader's view of this process, for tests that run under `scripts/test-session --desktop` (the
// marker "test-needs: desktop" in a test's source asks for it): it
// talks to the accessibility bus as any assistive technology does and reaches the application through
// the desktop's registry, so only what the desktop can reach is found.
//
// Qt answers AT-SPI calls on the main thread, the thread the test runs on. Every call here is therefore
// sent asynchronously and waited for in a local event loop, which keeps the application answering. A
// call that gets no answer within the guard (a hang guard, not a speed limit) reads as empty.
class AtspiClient {
public:
    AtspiClient();
    ~AtspiClient();
    AtspiClient(const AtspiClient&) = delete;
    AtspiClient& operator=(const AtspiClient&) = delete;

    // Connects to the session's accessibility bus and waits until this application is registered with
    // the desktop. False, with the reason in error(), when that does not happen.
    bool start();
    // The same for another process of this desktop (an application the test started).
    bool start(qint64 pid);
    const QString& error() const { return m_error; }

    // This application's root object as the desktop lists it.
    const AtspiObject& application() const { return m_application; }

    QString name(const AtspiObject& object);
    QString description(const AtspiObject& object);
    AtspiRole role(const AtspiObject& object);
    // The role's name as the toolkit reports it ("push button"), for messages.
    QString roleName(const AtspiObject& object);
    AtspiStates states(const AtspiObject& object);
    // The D-Bus interfaces it offers ("org.a11y.atspi.Action", ...).
    QStringList interfaces(const AtspiObject& object);
    AtspiObject parent(const AtspiObject& object);
    QList<AtspiObject> children(const AtspiObject& object);
    QStringList actions(const AtspiObject& object);
    // Runs the action called `action` as a screen reader does (by its index); false when the object has
    // no such action or reports a failure.
    bool doAction(const AtspiObject& object, const QString& action);
    // Where the object is on the screen (the Component interface); empty without it.
    QRect extents(const AtspiObject& object);
    // Where the object comes to rest before a click: its extents once looks a pause apart agree (a
    // layout may move it in steps, a frame apart, and looks back to back agree midway); empty when it
    // is not shown or keeps moving for `milliseconds`.
    QRect extentsAtRest(const AtspiObject& object, int milliseconds = 30000);
    // The whole text of an object with the Text interface; nullopt without it.
    std::optional<QString> text(const AtspiObject& object);

    // The objects under `root` (depth first, `root` included) that `match` accepts.
    QList<AtspiObject> findAll(const AtspiObject& root, const std::function<bool(const AtspiObject&)>& match);
    // The first object under `root` with this role and name, or a null object.
    AtspiObject find(const AtspiObject& root, AtspiRole role, const QString& name);
    // The first object under `root` with this name, whatever its role, or a null object.
    AtspiObject find(const AtspiObject& root, const QString& name);
    // Whether `object` is reached from the application by walking down.
    bool reachable(const AtspiObject& object);
    // An indented outline of the tree under `root`, one object a line (role, name, states), for messages.
    QString outline(const AtspiObject& root);

private:
    QDBusMessage call(QDBusConnection bus, const QDBusMessage& message);
    QDBusMessage call(const AtspiObject& object, const char* interface, const char* method,
                      const QVariantList& arguments = {});
    QVariant property(const AtspiObject& object, const char* interface, const char* name);
    void walk(const AtspiObject& object, int depth, int& budget,
              const std::function<bool(const AtspiObject&, int)>& visit);

    QString m_connectionName;
    QDBusConnection m_bus;
    AtspiObject m_application;
    QString m_error;
};

} // namespace qm::test
