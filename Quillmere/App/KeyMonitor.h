#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

namespace qm::ui {

// The application's own keys, heard in every window of the process (the main window, the quick-chat
// panel, the approval windows): Ctrl+, opens the settings, and Ctrl+Shift+M opens the model picker
// unless the settings are shown (where the shortcut recorder may want the keys). Both go out as the
// in-process messages. Installed on the application as an event filter; main thread only.
class KeyMonitor : public QObject {
    Q_OBJECT
public:
    enum class Outcome { PassOn, OpenSettings, OpenModelPicker };
    // The rule, for a key press: `key` a Qt::Key, `modifiers` as the event has them.
    static Outcome decide(int key, Qt::KeyboardModifiers modifiers, bool settingsPresented);

    // `settingsPresented` is asked at each Ctrl+Shift+M; an empty one counts as "not shown".
    explicit KeyMonitor(std::function<bool()> settingsPresented, QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> m_settingsPresented;
};

} // namespace qm::ui
