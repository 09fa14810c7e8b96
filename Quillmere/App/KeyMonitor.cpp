#include "KeyMonitor.h"

#include "AppNotifications.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace qm::ui {

KeyMonitor::Outcome KeyMonitor::decide(int key, Qt::KeyboardModifiers modifiers, bool settingsPresented,
                                       bool recordingShortcut)
{
    // Only the four modifiers count; the keypad flag and the like are ignored.
    const Qt::KeyboardModifiers held =
        modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (key == Qt::Key_Comma && held == Qt::ControlModifier)
        return Outcome::OpenSettings;
    if (key == Qt::Key_M && held == (Qt::ControlModifier | Qt::ShiftModifier) && !settingsPresented)
        return Outcome::OpenModelPicker;
    if (key == Qt::Key_Q && held == Qt::ControlModifier && !recordingShortcut)
        return Outcome::Quit;
    return Outcome::PassOn;
}

KeyMonitor::KeyMonitor(Hooks hooks, QObject* parent)
    : QObject(parent), m_hooks(std::move(hooks))
{
}

bool KeyMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // A key press reaches its window first and then, through the window, its items or widgets: only
    // the window's copy is looked at, so each press is decided once.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    // A key held with Ctrl is a command, not text. Qt's text fields type it all the same when it comes
    // from the keypad (their check compares the modifiers exactly, and the keypad flag is one more):
    // Ctrl+. on the keypad put a dot in a popover's search field in place of stopping the answer. The
    // press goes on without its text.
    if ((key->modifiers() & Qt::KeypadModifier) && (key->modifiers() & Qt::ControlModifier)
        && !(key->modifiers() & Qt::AltModifier) && !key->text().isEmpty()) {
        QKeyEvent command(QEvent::KeyPress, key->key(), key->modifiers(), key->nativeScanCode(), key->nativeVirtualKey(),
                          key->nativeModifiers(), QString(), key->isAutoRepeat(), key->count());
        command.setAccepted(false);
        QCoreApplication::sendEvent(watched, &command);
        key->setAccepted(command.isAccepted());
        return true;
    }
    const auto asked = [](const std::function<bool()>& hook) { return hook && hook(); };
    const bool settings = key->key() == Qt::Key_M && asked(m_hooks.settingsPresented);
    const bool recording = key->key() == Qt::Key_Q && asked(m_hooks.recordingShortcut);
    switch (decide(key->key(), key->modifiers(), settings, recording)) {
    case Outcome::PassOn:
        return false;
    case Outcome::OpenSettings:
        AppNotifications::instance().post(QString::fromLatin1(AppNotifications::openSettingsName));
        return true;
    case Outcome::OpenModelPicker:
        AppNotifications::instance().post(QString::fromLatin1(AppNotifications::openModelPickerName));
        return true;
    case Outcome::Quit:
        if (!m_hooks.quit)
            return false;
        m_hooks.quit();
        return true;
    }
    return false;
}

} // namespace qm::ui
