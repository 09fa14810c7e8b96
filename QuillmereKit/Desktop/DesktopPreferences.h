#pragma once

#include <QObject>
#include <QString>

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class UserDefaults;

// A global shortcut: a physical key and the modifiers held with it.
struct QuickChatShortcut {
    // Modifier bits, as stored in the preferences.
    static constexpr std::uint32_t ctrl = 0x100;
    static constexpr std::uint32_t shift = 0x200;
    static constexpr std::uint32_t alt = 0x800;
    static constexpr std::uint32_t super = 0x1000;
    static constexpr std::uint32_t allModifiers = ctrl | shift | alt | super;
    static constexpr std::uint32_t keyCodeLimit = 128;
    static constexpr std::uint32_t spaceKeyCode = 57;

    // The key's Linux input code (KEY_SPACE is 57); an X server numbers the same key 8 higher.
    std::uint32_t keyCode = spaceKeyCode;
    std::uint32_t modifiers = ctrl | alt;
    std::string key = "Space"; // the key's display text, never empty

    // Only a key code below 128, modifiers among the four with at least one of Ctrl, Alt and Super
    // (Shift alone is not enough) and a non-empty key text make a shortcut.
    static std::optional<QuickChatShortcut> make(std::uint32_t keyCode, std::uint32_t modifiers, std::string key);
    // Ctrl+Alt+Space, the default: Alt+Space alone opens the window menu on the common desktops.
    static QuickChatShortcut ctrlAltSpace() { return {}; }

    // "Ctrl+Alt+Shift+Meta+<key>", naming only the modifiers held.
    std::string label() const;

    friend bool operator==(const QuickChatShortcut&, const QuickChatShortcut&) = default;
};

// When the quick chat starts over by itself.
namespace QuickChatIdlePolicy {
// Offered delays in minutes; 0 never starts over.
inline constexpr std::array<int, 5> choices = {0, 1, 5, 10, 30};
// True when `minutes` is an offered delay of at least 1, nothing runs, and at least that long has
// passed since the last activity.
bool shouldReset(int minutes, std::chrono::system_clock::time_point lastActivity,
                 std::chrono::system_clock::time_point now, bool isRunning);
} // namespace QuickChatIdlePolicy

// The desktop-only settings, kept in the preferences file ("desktop.menuBarOnly",
// "desktop.shortcutEnabled", "desktop.shortcut", "desktop.resetMinutes"). Values that fail their
// rules when read are replaced in memory only. Every assignment writes its value (even an equal one)
// and then emits `assigned()`; the property's own signal is emitted only for a real change.
// `isRecordingShortcut` is true while the user records a new shortcut and is never stored.
// GUI thread only.
class DesktopPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecordingShortcut READ isRecordingShortcut WRITE setRecordingShortcut NOTIFY isRecordingShortcutChanged)
    Q_PROPERTY(bool menuBarOnly READ menuBarOnly WRITE setMenuBarOnly NOTIFY menuBarOnlyChanged)
    Q_PROPERTY(bool shortcutEnabled READ shortcutEnabled WRITE setShortcutEnabled NOTIFY shortcutEnabledChanged)
    Q_PROPERTY(QString shortcutLabel READ shortcutLabel NOTIFY shortcutChanged)
    Q_PROPERTY(bool shortcutIsDefault READ shortcutIsDefault NOTIFY shortcutChanged)
    Q_PROPERTY(int resetMinutes READ resetMinutes WRITE setResetMinutes NOTIFY resetMinutesChanged)
public:
    static constexpr std::string_view menuBarOnlyKey = "desktop.menuBarOnly";
    static constexpr std::string_view shortcutEnabledKey = "desktop.shortcutEnabled";
    static constexpr std::string_view shortcutKey = "desktop.shortcut";
    static constexpr std::string_view resetMinutesKey = "desktop.resetMinutes";
    static constexpr int defaultResetMinutes = 10;

    // `defaults` must outlive the preferences.
    explicit DesktopPreferences(UserDefaults& defaults, QObject* parent = nullptr);

    bool isRecordingShortcut() const { return m_isRecordingShortcut; }
    bool menuBarOnly() const { return m_menuBarOnly; }
    bool shortcutEnabled() const { return m_shortcutEnabled; }
    const QuickChatShortcut& shortcut() const { return m_shortcut; }
    QString shortcutLabel() const;
    bool shortcutIsDefault() const { return m_shortcut == QuickChatShortcut::ctrlAltSpace(); }
    int resetMinutes() const { return m_resetMinutes; }

    void setRecordingShortcut(bool value);
    void setMenuBarOnly(bool value);
    void setShortcutEnabled(bool value);
    void setShortcut(const QuickChatShortcut& value);
    // Takes any int, as the picker gives it: the value is stored as given and read back by the rules.
    void setResetMinutes(int value);

    // From the shortcut recorder; false (and nothing changes) when the three do not make a shortcut.
    Q_INVOKABLE bool recordShortcut(quint32 keyCode, quint32 modifiers, const QString& key);
    // Back to Ctrl+Alt+Space.
    Q_INVOKABLE void resetShortcut() { setShortcut(QuickChatShortcut::ctrlAltSpace()); }

Q_SIGNALS:
    void isRecordingShortcutChanged();
    void menuBarOnlyChanged();
    void shortcutEnabledChanged();
    void shortcutChanged();
    void resetMinutesChanged();
    // After every assignment of any property, equal values included.
    void assigned();

private:
    UserDefaults& m_defaults;
    bool m_isRecordingShortcut = false;
    bool m_menuBarOnly = false;
    bool m_shortcutEnabled = true;
    QuickChatShortcut m_shortcut;
    int m_resetMinutes = defaultResetMinutes;
};

} // namespace qm
