#pragma once

#include <QObject>

#include <functional>

namespace qm::ui {

// The application's own keys, heard in every window of the process (the main window, the quick-chat
// panel, the questions, the approval and bug-report windows, the file choosers and the About box, Qt
// Widgets' as well as Qt Quick's): Ctrl+, opens the settings, Ctrl+Shift+M opens the model picker
// unless the settings are shown (where the shortcut recorder may want the keys), and Ctrl+Q quits
// through the quit routine unless the shortcut recorder is recording (it takes Ctrl+Q as a shortcut).
// The first two go out as the in-process messages. A key held with Ctrl types nothing, on the keypad
// too. Installed on the application as an event filter; main thread only.
class KeyMonitor : public QObject {
    Q_OBJECT
public:
    enum class Outcome { PassOn, OpenSettings, OpenModelPicker, Quit };
    // The rule, for a key press: `key` a Qt::Key, `modifiers` as the event has them.
    static Outcome decide(int key, Qt::KeyboardModifiers modifiers, bool settingsPresented, bool recordingShortcut);

    // What the monitor reads and does of the application; an empty one reads false or does nothing
    // (the press then passes on).
    struct Hooks {
        std::function<bool()> settingsPresented; // asked at each Ctrl+Shift+M
        std::function<bool()> recordingShortcut; // asked at each Ctrl+Q
        std::function<void()> quit;
    };

    explicit KeyMonitor(Hooks hooks, QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Hooks m_hooks;
};

} // namespace qm::ui
