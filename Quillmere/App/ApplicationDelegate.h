#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

namespace qm::ui {

class ApplicationModel;

// What the process does for the application as a whole, outside any window: it takes the addresses
// that launches hand over (the browser's sign-in callbacks) to sign-in, keeping those that arrive
// before there is a model to replay once there is one, and brings the main window back when asked.
// Main thread only.
class ApplicationDelegate : public QObject {
    Q_OBJECT
public:
    using OpenMain = std::function<void()>;

    explicit ApplicationDelegate(QObject* parent = nullptr);

    // Called each time the main window is built: keeps the model and the way to bring the window back,
    // then hands on the addresses that waited for them.
    void install(ApplicationModel* model, OpenMain openMain);

    // Addresses another launch (or this one) handed over, already filtered (LaunchURLs): each goes to
    // sign-in in order, or waits for install(); then the main window comes forward.
    void open(const QStringList& urls);
    // A launch without addresses: bring the main window forward.
    void activate();

    const QStringList& pendingURLs() const { return m_pendingURLs; }
    // The name this computer gives itself, sent with a callback; "computer" when it has none.
    static QString deviceName();

private:
    QPointer<ApplicationModel> m_model;
    OpenMain m_openMain;
    QStringList m_pendingURLs;
};

} // namespace qm::ui
