#pragma once

#include "QuillmereKit/Desktop/DesktopPreferences.h"

#include <QQuickItem>
#include <QtQml/qqmlregistration.h>

#include <optional>

class QKeyEvent;

namespace qm::ui {

// What one key press does to the shortcut recorder.
struct ShortcutCapture {
    enum Kind {
        ignored,   // a modifier on its own: the recorder waits for the key that goes with it
        committed, // `shortcut` is the new quick-chat shortcut
        cancelled, // Escape: recording ends, the old shortcut stays
        refused,   // not a shortcut: "Use Ctrl, Alt or Meta with a key", and recording goes on
    };
    Kind kind = ignored;
    std::optional<QuickChatShortcut> shortcut;

    static constexpr const char* refusal = "Use Ctrl, Alt or Meta with a key";

    // The key code is the key's Linux input code: the X key code less 8 where the platform gives one
    // (xcb, Wayland), else looked up from the Qt key on a US layout. The name is "Space" or the key's
    // text, upper-cased. Return, Tab, Backspace and Delete are never a shortcut.
    static ShortcutCapture capture(const QKeyEvent& event);
    // The input code of a Qt key on a US layout; 0 when the table has none.
    static std::uint32_t inputCode(int qtKey);
};

// The invisible item behind the recorder's button that takes keyboard focus while recording and turns
// key presses into ShortcutCapture answers. While recording it claims every key combination before the
// application's shortcuts see it, except Ctrl+W, which still closes the window. Losing focus to another
// item ends recording (one turn of the event loop later); the window losing activation does not.
class ShortcutKeyCapture : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool recording READ recording WRITE setRecording NOTIFY recordingChanged)
public:
    explicit ShortcutKeyCapture(QQuickItem* parent = nullptr);

    bool recording() const { return m_recording; }
    void setRecording(bool recording);

Q_SIGNALS:
    void recordingChanged();
    void committed(uint keyCode, uint modifiers, const QString& key);
    void cancelled();
    void refused(const QString& feedback);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool m_recording = false;
};

} // namespace qm::ui
