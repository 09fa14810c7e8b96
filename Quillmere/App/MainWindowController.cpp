#include "MainWindowController.h"

#include "AppState.h"
#include "Lifecycle.h"

#include <QQmlComponent>
#include <QQmlEngine>

namespace qm::ui {

MainWindowController::MainWindowController(QQmlEngine& engine, AppState& state, QUrl source, QObject* parent)
    : QObject(parent), m_engine(engine), m_state(state), m_source(std::move(source))
{
}

MainWindowController::~MainWindowController()
{
    if (QQuickWindow* window = m_window.data()) {
        // A window tells its hiding while it is being destroyed, when it is no window any more.
        disconnect(window, nullptr, this, nullptr);
        delete window;
    }
}

bool MainWindowController::build()
{
    QQmlComponent component(&m_engine, m_source);
    // Qt 6.4 crashes when a component that did not load is asked for its required properties.
    if (!component.isReady()) {
        qCCritical(lifecycle).noquote() << "The main window could not be loaded:" << component.errorString();
        return false;
    }
    QObject* created = component.createWithInitialProperties({{QStringLiteral("appState"), QVariant::fromValue(&m_state)}});
    auto* window = qobject_cast<QQuickWindow*>(created);
    if (!window) {
        qCCritical(lifecycle).noquote() << "The main window could not be built:" << component.errorString();
        delete created;
        return false;
    }
    QQmlEngine::setObjectOwnership(window, QQmlEngine::CppOwnership);
    m_window = window;
    // A close that the window's own guard let through hides it; only then does the tree go. Later, from
    // the event loop, since the close is still being delivered to it.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (visible)
            return;
        // Once: a window tells its hiding again while it is being destroyed.
        disconnect(window, &QWindow::visibleChanged, this, nullptr);
        m_window = nullptr;
        window->deleteLater();
        connect(window, &QObject::destroyed, this, [this] {
            // The components stay cached; what only the closed window used goes.
            m_engine.trimComponentCache();
            Q_EMIT windowDestroyed();
        });
    });
    Q_EMIT windowCreated(window);
    return true;
}

void MainWindowController::open()
{
    if (!m_window && !build())
        return;
    m_window->show();
    if (m_window->visibility() == QWindow::Minimized)
        m_window->showNormal();
    m_window->raise();
    m_window->requestActivate();
}

} // namespace qm::ui
