#include "MainWindowController.h"

#include "AppState.h"

#include "Quillmere/Design/Lifecycle.h"

#include "QuillmereKit/Support/UserDefaults.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QScreen>

#include <charconv>

namespace qm::ui {

MainWindowController::MainWindowController(QQmlEngine& engine, AppState& state, QUrl source, QObject* parent)
    : QObject(parent), m_engine(engine), m_state(state), m_source(std::move(source))
{
    m_frameWrite.setSingleShot(true);
    m_frameWrite.setInterval(500);
    connect(&m_frameWrite, &QTimer::timeout, this, &MainWindowController::writeFrame);
}

std::optional<QRect> MainWindowController::parseFrame(std::string_view text, QSize minimum)
{
    constexpr int limit = 100000;
    int values[4];
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (int& value : values) {
        while (at < end && *at == ' ')
            ++at;
        const auto [next, error] = std::from_chars(at, end, value);
        if (error != std::errc() || value < -limit || value > limit)
            return std::nullopt;
        at = next;
    }
    while (at < end && *at == ' ')
        ++at;
    if (at != end || values[2] < minimum.width() || values[3] < minimum.height())
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

std::string MainWindowController::frameText(const QRect& frame)
{
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height()).toStdString();
}

void MainWindowController::restoreFrame(QQuickWindow& window)
{
    if (!m_frame) {
        const std::optional<std::string> kept = UserDefaults().string(frameKey);
        if (kept)
            m_frame = parseFrame(*kept, window.minimumSize());
    }
    if (!m_frame)
        return;
    window.resize(m_frame->size());
    // Only onto a screen that is still there: a frame left on a monitor since unplugged would open
    // the window out of reach.
    const QRect title(m_frame->topLeft(), QSize(m_frame->width(), 46));
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen->availableGeometry().intersects(title)) {
            window.setFramePosition(m_frame->topLeft());
            break;
        }
    }
}

void MainWindowController::noteFrame()
{
    QQuickWindow* window = m_window.data();
    // A maximised, full-screen or minimised window keeps the ordinary frame it had before.
    if (!window || !window->isVisible() || window->windowStates() != Qt::WindowNoState)
        return;
    m_frame = QRect(window->framePosition(), window->size());
    m_frameWrite.start();
}

void MainWindowController::writeFrame()
{
    if (m_frame)
        UserDefaults().setString(frameKey, frameText(*m_frame));
}

MainWindowController::~MainWindowController()
{
    if (m_frameWrite.isActive())
        writeFrame();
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
    restoreFrame(*window);
    for (auto changed : {&QWindow::xChanged, &QWindow::yChanged, &QWindow::widthChanged, &QWindow::heightChanged})
        connect(window, changed, this, &MainWindowController::noteFrame);
    // A close that the window's own guard let through hides it; only then does the tree go. Later, from
    // the event loop, since the close is still being delivered to it.
    connect(window, &QWindow::visibleChanged, this, [this, window](bool visible) {
        if (visible)
            return;
        // Once: a window tells its hiding again while it is being destroyed.
        disconnect(window, &QWindow::visibleChanged, this, nullptr);
        disconnect(window, nullptr, this, nullptr);
        if (m_frameWrite.isActive()) {
            m_frameWrite.stop();
            writeFrame();
        }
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
    // A question over the window (a modal sheet of it) stays in front of it and keeps the keys: a
    // window manager does that for its dialogs, a bare X server does not.
    QWindow* asking = nullptr;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->transientParent() == m_window && window->isVisible() && window->modality() != Qt::NonModal) {
            window->raise();
            asking = window;
        }
    }
    (asking ? asking : m_window.data())->requestActivate();
}

} // namespace qm::ui
