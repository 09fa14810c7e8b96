#pragma once

#include <QObject>

namespace qm::ui {

// Software updates. On Linux the package manager updates the application, so there is no update
// controller: the wrapper keeps its interface for the menus, which show their "Check for Updates…"
// rows only when `isAvailable` is true (never here), and every operation does nothing. One instance,
// owned by the application delegate. Main thread only.
class AppUpdates : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isAvailable READ isAvailable CONSTANT FINAL)
    Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged FINAL)
public:
    explicit AppUpdates(QObject* parent = nullptr);

    bool isAvailable() const { return false; }
    bool canCheckForUpdates() const { return m_canCheckForUpdates; }

    // Starts the updater at launch; nothing to start without a controller.
    void start() {}
    // A check the user asked for; nothing to check without a controller.
    Q_INVOKABLE void checkForUpdates() {}

Q_SIGNALS:
    void canCheckForUpdatesChanged();

private:
    bool m_canCheckForUpdates = false;
};

} // namespace qm::ui
