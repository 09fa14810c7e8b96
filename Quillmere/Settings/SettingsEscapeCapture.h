#pragma once

#include <QPointer>
#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;

namespace qm::ui {

// Lets a lone Escape close the settings screen, placed in its background. While the item is in a
// window it watches the application's key presses ahead of every window, and it emits `dismiss` (and
// swallows the press) only when Escape is needed by nothing else: no modifier is held, the key does not
// repeat, the shortcut recorder is not recording, the press is for the item's own window and that
// window is the active one, no modal window is up, none of the window's own windows (menus, popovers,
// sheets: top-level windows here) is showing, no popup of the window's overlay is open, and the focused
// text has no input-method composition in progress. It stops watching as soon as it leaves its window.
class SettingsEscapeCapture : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    // Bound to the desktop preferences' isRecordingShortcut.
    Q_PROPERTY(bool shortcutRecording READ shortcutRecording WRITE setShortcutRecording NOTIFY shortcutRecordingChanged)
    Q_PROPERTY(bool watching READ watching NOTIFY watchingChanged)
public:
    explicit SettingsEscapeCapture(QQuickItem* parent = nullptr);
    ~SettingsEscapeCapture() override;

    bool shortcutRecording() const { return m_shortcutRecording; }
    void setShortcutRecording(bool recording);
    bool watching() const { return !m_watched.isNull(); }

    // Whether this press would close the settings now.
    bool closesSettings(QObject* receiver, const QKeyEvent& event) const;

Q_SIGNALS:
    void dismiss();
    void shortcutRecordingChanged();
    void watchingChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void itemChange(ItemChange change, const ItemChangeData& data) override;

private:
    void start(QQuickWindow* window);
    void stop();

    bool m_shortcutRecording = false;
    QPointer<QQuickWindow> m_watched;
};

} // namespace qm::ui
