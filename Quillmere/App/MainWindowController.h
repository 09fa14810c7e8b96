#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QUrl>

class QQmlEngine;

namespace qm::ui {

class AppState;

// The one main window: built from Main.qml when it is opened, destroyed with its whole QML tree when
// it closes (the application keeps running, and the memory of its views goes), built again when it
// is opened anew. The engine, the application state and its model outlive every window. Main thread only.
class MainWindowController : public QObject {
    Q_OBJECT
public:
    // The default size of a window opened for the first time.
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 820;

    MainWindowController(QQmlEngine& engine, AppState& state, QUrl source, QObject* parent = nullptr);
    ~MainWindowController() override;

    // Builds the window if there is none, then shows it, raises it and asks for the focus.
    void open();
    QQuickWindow* window() const { return m_window; }

Q_SIGNALS:
    // A new window has been built (before it is shown).
    void windowCreated(QQuickWindow* window);
    // The window closed and its tree is gone.
    void windowDestroyed();

private:
    bool build();

    QQmlEngine& m_engine;
    AppState& m_state;
    QUrl m_source;
    QPointer<QQuickWindow> m_window;
};

} // namespace qm::ui
