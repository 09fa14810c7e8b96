#include "ApplicationDelegate.h"

#include "AppNotifications.h"
#include "ApplicationModel.h"
#include "LaunchURLs.h"

#include <QSysInfo>

namespace qm::ui {

ApplicationDelegate::ApplicationDelegate(QObject* parent)
    : QObject(parent)
{
    // "Open settings" from any window or menu: the overlay over the main window, which comes forward.
    connect(&AppNotifications::instance(), &AppNotifications::openSettings, this, [this] {
        if (!m_model)
            return;
        m_model->setSettingsPresented(true);
        activate();
    });
}

void ApplicationDelegate::install(ApplicationModel* model, OpenMain openMain)
{
    m_model = model;
    m_openMain = std::move(openMain);
    QStringList waiting;
    waiting.swap(m_pendingURLs);
    if (!waiting.isEmpty())
        open(waiting);
}

void ApplicationDelegate::open(const QStringList& urls)
{
    if (!m_model) {
        // Only the newest addresses can still complete a sign-in; keep a launch's worth of them.
        m_pendingURLs.append(urls);
        if (m_pendingURLs.size() > LaunchURLs::maximumCount)
            m_pendingURLs.remove(0, m_pendingURLs.size() - LaunchURLs::maximumCount);
        return;
    }
    // Each address is its own attempt at completing sign-in, in order; sign-in itself checks the
    // scheme, host, path and state, and reports a bad one in its error message.
    for (const QString& url : urls)
        (void)m_model->auth().handleCallback(url, deviceName());
    activate();
}

void ApplicationDelegate::activate()
{
    if (m_openMain)
        m_openMain();
}

QString ApplicationDelegate::deviceName()
{
    const QString name = QSysInfo::machineHostName();
    return name.isEmpty() ? QStringLiteral("computer") : name;
}

} // namespace qm::ui
