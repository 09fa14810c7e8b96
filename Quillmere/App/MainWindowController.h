#pragma once

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QTimer>
#include <QUrl>

#include <optional>
#include <string>
#include <string_view>

class QQmlEngine;

namespace qm::ui {

class AppState;

// The one main window: built from Main.qml when it is opened, destroyed with its whole QML tree when
// it closes (the application keeps running, and the memory of its views goes), built again when it
// is opened anew. The engine, the application state and its model outlive every window. The window's
// frame (position and size) is kept: a window built again within the run, or in a later run, opens
// where and as large as the last one was left. Main thread only.
class MainWindowController : public QObject {
    Q_OBJECT
public:
    // The default size of a window opened for the first time.
    static constexpr int defaultWidth = 1280;
    static constexpr int defaultHeight = 820;
    // The user-defaults key of the kept frame: "x y width height", the position of the frame's
    // top-left corner and the size of the content.
    static constexpr std::string_view frameKey = "windowFrame QuillmereMain";

    // The frame that `text` keeps, when it is four whole numbers, the size at least `minimum` and
    // nothing absurd (each number within ±100000).
    static std::optional<QRect> parseFrame(std::string_view text, QSize minimum);
    static std::string frameText(const QRect& frame);

    MainWindowController(QQmlEngine& engine, AppState& state, QUrl source, QObject* parent = nullptr);
    ~MainWindowController() override;

    // Builds the window if there is none, then shows it, raises it and asks for the focus; a question
    // open over it comes up in front of it and takes the focus.
    void open();
    QQuickWindow* window() const { return m_window; }

Q_SIGNALS:
    // A new window has been built (before it is shown).
    void windowCreated(QQuickWindow* window);
    // The window closed and its tree is gone.
    void windowDestroyed();

private:
    bool build();
    // Places a new window at the kept frame, when there is one and it still lies on a screen.
    void restoreFrame(QQuickWindow& window);
    // Notes the window's frame while it is an ordinary window; writes it out a moment later.
    void noteFrame();
    void writeFrame();

    QQmlEngine& m_engine;
    AppState& m_state;
    QUrl m_source;
    QPointer<QQuickWindow> m_window;
    std::optional<QRect> m_frame;
    // Moving or resizing reports many frames in a row: the last one is written.
    QTimer m_frameWrite;
};

} // namespace qm::ui
