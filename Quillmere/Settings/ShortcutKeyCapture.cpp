/*
 * Records one key combination as a QuickChatShortcut. While recording, event claims presses ahead
 * of the window's shortcuts, keyPressEvent passes them to ShortcutCapture::capture, and the
 * outcome leaves as a committed, cancelled or refused signal; an ignored press is silent. None of
 * these outcomes clears m_recording here: recording lasts until setRecording(false) is called.
 * Losing the focus can also cancel, through a queued check.
 */
#include "ShortcutKeyCapture.h"

#include "QuillmereKit/Support/Utf8.h"

#include <QKeyEvent>
#include <QKeySequence>

#include <utility>

namespace qm::ui {

namespace {

// A modifier pressed on its own, a lock key or an unknown key completes no combination; capture
// ignores it, so recording goes on until another key arrives.
bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Control:
    case Qt::Key_Shift:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_Meta:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Mode_switch:
    case Qt::Key_unknown:
        return true;
    default:
        return false;
    }
}

// Keys that edit text or move focus: never taken as the shortcut, by key and by position.
bool isEditingKey(int key, std::uint32_t code)
{
    switch (key) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    default:
        // These are the codes inputCode lists for Return, Enter, Tab, Backspace and Delete, so a
        // key in one of those places is refused even when the layout gives it another symbol.
        return code == 28 || code == 96 || code == 15 || code == 14 || code == 111;
    }
}

} // namespace

// Stands in for the scan code when the event carries no usable one. A key outside the table gives
// 0, which capture refuses. Tab and Backtab share a code because they are one key without and with
// Shift.
std::uint32_t ShortcutCapture::inputCode(int qtKey)
{
    static constexpr std::pair<int, std::uint32_t> codes[] = {
        {Qt::Key_Escape, 1}, {Qt::Key_1, 2}, {Qt::Key_2, 3}, {Qt::Key_3, 4}, {Qt::Key_4, 5}, {Qt::Key_5, 6},
        {Qt::Key_6, 7}, {Qt::Key_7, 8}, {Qt::Key_8, 9}, {Qt::Key_9, 10}, {Qt::Key_0, 11}, {Qt::Key_Minus, 12},
        {Qt::Key_Equal, 13}, {Qt::Key_Backspace, 14}, {Qt::Key_Tab, 15}, {Qt::Key_Backtab, 15}, {Qt::Key_Q, 16},
        {Qt::Key_W, 17}, {Qt::Key_E, 18}, {Qt::Key_R, 19}, {Qt::Key_T, 20}, {Qt::Key_Y, 21}, {Qt::Key_U, 22},
        {Qt::Key_I, 23}, {Qt::Key_O, 24}, {Qt::Key_P, 25}, {Qt::Key_BracketLeft, 26}, {Qt::Key_BracketRight, 27},
        {Qt::Key_Return, 28}, {Qt::Key_A, 30}, {Qt::Key_S, 31}, {Qt::Key_D, 32}, {Qt::Key_F, 33}, {Qt::Key_G, 34},
        {Qt::Key_H, 35}, {Qt::Key_J, 36}, {Qt::Key_K, 37}, {Qt::Key_L, 38}, {Qt::Key_Semicolon, 39},
        {Qt::Key_Apostrophe, 40}, {Qt::Key_QuoteLeft, 41}, {Qt::Key_Backslash, 43}, {Qt::Key_Z, 44},
        {Qt::Key_X, 45}, {Qt::Key_C, 46}, {Qt::Key_V, 47}, {Qt::Key_B, 48}, {Qt::Key_N, 49}, {Qt::Key_M, 50},
        {Qt::Key_Comma, 51}, {Qt::Key_Period, 52}, {Qt::Key_Slash, 53}, {Qt::Key_Space, 57}, {Qt::Key_F1, 59},
        {Qt::Key_F2, 60}, {Qt::Key_F3, 61}, {Qt::Key_F4, 62}, {Qt::Key_F5, 63}, {Qt::Key_F6, 64}, {Qt::Key_F7, 65},
        {Qt::Key_F8, 66}, {Qt::Key_F9, 67}, {Qt::Key_F10, 68}, {Qt::Key_F11, 87}, {Qt::Key_F12, 88},
        {Qt::Key_Enter, 96}, {Qt::Key_Home, 102}, {Qt::Key_Up, 103}, {Qt::Key_PageUp, 104}, {Qt::Key_Left, 105},
        {Qt::Key_Right, 106}, {Qt::Key_End, 107}, {Qt::Key_Down, 108}, {Qt::Key_PageDown, 109},
        {Qt::Key_Insert, 110}, {Qt::Key_Delete, 111}, {Qt::Key_Pause, 119},
    };
    for (const auto& [key, code] : codes) {
        if (key == qtKey)
            return code;
    }
    return 0;
}

ShortcutCapture ShortcutCapture::capture(const QKeyEvent& event)
{
    const int key = event.key();
    // Tested before the modifiers are read, so Escape cancels whatever is held with it and can
    // never be recorded.
    if (key == Qt::Key_Escape)
        return {cancelled, std::nullopt};
    if (key == 0 || isModifierKey(key))
        return {ignored, std::nullopt};

    // Keypad and group-switch flags are no part of a shortcut.
    const auto held = event.modifiers();
    std::uint32_t mask = 0;
    if (held & Qt::ControlModifier)
        mask |= QuickChatShortcut::ctrl;
    if (held & Qt::ShiftModifier)
        mask |= QuickChatShortcut::shift;
    if (held & Qt::AltModifier)
        mask |= QuickChatShortcut::alt;
    if (held & Qt::MetaModifier)
        mask |= QuickChatShortcut::super;

    // X numbers keys 8 above the input codes; a platform without key codes (offscreen) gives 0.
    const quint32 scanCode = event.nativeScanCode();
    // A scan code of 24 becomes 16, the code the table has for Q. Values up to 8 would give zero
    // or wrap around in the unsigned subtraction, so they use the table instead.
    const std::uint32_t code = scanCode > 8 ? std::uint32_t(scanCode - 8) : inputCode(key);

    // Space is named apart because the upper-casing would turn it into "SPACE".
    const QString name = key == Qt::Key_Space ? QStringLiteral("Space")
                                              : QKeySequence(key).toString(QKeySequence::PortableText).toUpper();
    auto shortcut = QuickChatShortcut::make(code, mask, utf8::fromQString(name));
    // Three things refuse a press: make returns no shortcut, the key has no known code, or it is
    // an editing key. Past this line the shortcut is present, which keyPressEvent relies on when
    // it reads a committed result.
    if (!shortcut || code == 0 || isEditingKey(key, code))
        return {refused, std::nullopt};
    return {committed, std::move(shortcut)};
}

ShortcutKeyCapture::ShortcutKeyCapture(QQuickItem* parent) : QQuickItem(parent)
{
    setFlag(ItemIsFocusScope, false);
    // Tab does not stop here; setRecording requests the focus itself when recording starts.
    setActiveFocusOnTab(false);
}

void ShortcutKeyCapture::setRecording(bool recording)
{
    if (m_recording == recording)
        return;
    m_recording = recording;
    Q_EMIT recordingChanged();
    if (recording) {
        // Focus moves on the next turn, once the button's own click handling is over.
        QMetaObject::invokeMethod(this, [this] {
            // Checked again because recording may have ended, or the item may have left its
            // window, before the queued call runs.
            if (m_recording && window())
                forceActiveFocus(Qt::OtherFocusReason);
        }, Qt::QueuedConnection);
    }
}

bool ShortcutKeyCapture::event(QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride && m_recording) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Masking out the other flags lets the comparison below be exact: Ctrl+W passes through,
        // while Ctrl+Shift+W is captured.
        const auto held = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
        // Ctrl+W keeps closing the window; every other combination comes here as a key press instead
        // of running a command.
        if (!(key->key() == Qt::Key_W && held == Qt::ControlModifier)) {
            event->accept();
            return true;
        }
    }
    return QQuickItem::event(event);
}

void ShortcutKeyCapture::keyPressEvent(QKeyEvent* event)
{
    if (!m_recording) {
        QQuickItem::keyPressEvent(event);
        return;
    }
    // Accepted whatever the outcome, so that even an ignored or refused press does not travel on
    // to the parent items.
    event->accept();
    const auto result = ShortcutCapture::capture(*event);
    switch (result.kind) {
    case ShortcutCapture::ignored:
        break;
    case ShortcutCapture::committed:
        Q_EMIT committed(result.shortcut->keyCode, result.shortcut->modifiers, utf8::toQString(result.shortcut->key));
        break;
    case ShortcutCapture::cancelled:
        Q_EMIT cancelled();
        break;
    case ShortcutCapture::refused:
        Q_EMIT refused(QString::fromUtf8(ShortcutCapture::refusal));
        break;
    }
}

void ShortcutKeyCapture::focusOutEvent(QFocusEvent* event)
{
    QQuickItem::focusOutEvent(event);
    // Another window coming forward is no decision of the user's about the recorder.
    if (!m_recording || event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason)
        return;
    // Decided on the next turn, so focus that has returned by then does not cancel, and neither
    // does a focus loss followed at once by setRecording(false).
    QMetaObject::invokeMethod(this, [this] {
        if (m_recording && !hasActiveFocus())
            Q_EMIT cancelled();
    }, Qt::QueuedConnection);
}

} // namespace qm::ui
