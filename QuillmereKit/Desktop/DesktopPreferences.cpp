/*
 * Decides which key combinations and idle delays count as valid, and keeps the desktop settings in
 * memory in step with `UserDefaults`. The constructor loads each stored setting or falls back to a
 * default; from then on getters answer from the members alone. Setters of stored settings update
 * the member, then the store, then signal. Recorded and stored shortcuts both pass through
 * `QuickChatShortcut::make`, so one set of rules covers them.
 */
#include "QuillmereKit/Desktop/DesktopPreferences.h"

#include "QuillmereKit/Support/Json.h"
#include "QuillmereKit/Support/UserDefaults.h"
#include "QuillmereKit/Support/Utf8.h"

#include <algorithm>
#include <limits>

namespace qm {

std::optional<QuickChatShortcut> QuickChatShortcut::make(std::uint32_t keyCode, std::uint32_t modifiers, std::string key)
{
    // 0x900 (Ctrl and Alt) passes both modifier tests; 0x400 fails the first as an unknown bit,
    // 0x200 the second.
    if (keyCode >= keyCodeLimit || (modifiers & ~allModifiers) != 0 || (modifiers & (ctrl | alt | super)) == 0
        || key.empty())
        return std::nullopt;
    return QuickChatShortcut{keyCode, modifiers, std::move(key)};
}

std::string QuickChatShortcut::label() const
{
    std::string text;
    if (modifiers & ctrl)
        text += "Ctrl+";
    if (modifiers & alt)
        text += "Alt+";
    if (modifiers & shift)
        text += "Shift+";
    if (modifiers & super)
        text += "Meta+";
    return text + key;
}

bool QuickChatIdlePolicy::shouldReset(int minutes, std::chrono::system_clock::time_point lastActivity,
                                      std::chrono::system_clock::time_point now, bool isRunning)
{
    // 0 is among the choices, so it needs the separate test below 1.
    if (minutes < 1 || isRunning || std::find(choices.begin(), choices.end(), minutes) == choices.end())
        return false;
    // If the system clock is set back, the difference can turn negative and nothing is reset.
    return now - lastActivity >= std::chrono::minutes(minutes);
}

namespace {

// The stored shortcut, or nullopt when any part is missing, mistyped or refused.
std::optional<QuickChatShortcut> readShortcut(const UserDefaults& defaults)
{
    const auto text = defaults.string(DesktopPreferences::shortcutKey);
    if (!text)
        return std::nullopt;
    auto json = parseJson(*text);
    if (!json || !json->is_object())
        return std::nullopt;
    auto object = JsonObjectReader::from(*json);
    auto keyCode = object->int64("keyCode");
    auto modifiers = object->int64("modifiers");
    auto key = object->string("key");
    constexpr std::int64_t highest = std::numeric_limits<std::uint32_t>::max();
    // The range is checked before narrowing: 4294967353 would otherwise wrap to 57 and pass as the
    // space key.
    if (!keyCode || !modifiers || !key || *keyCode < 0 || *keyCode > highest || *modifiers < 0 || *modifiers > highest)
        return std::nullopt;
    return QuickChatShortcut::make(std::uint32_t(*keyCode), std::uint32_t(*modifiers), *key);
}

} // namespace

DesktopPreferences::DesktopPreferences(UserDefaults& defaults, QObject* parent) : QObject(parent), m_defaults(defaults)
{
    m_menuBarOnly = defaults.boolValue(menuBarOnlyKey);
    // Only an absent value counts as on; a stored false stays false.
    m_shortcutEnabled = defaults.boolean(shortcutEnabledKey).value_or(true);
    m_shortcut = readShortcut(defaults).value_or(QuickChatShortcut::ctrlAltSpace());
    const auto minutes = defaults.integer(resetMinutesKey);
    const auto& choices = QuickChatIdlePolicy::choices;
    // The cast to int only ever sees one of the choices. A stored 7 becomes 10, while a stored 0
    // is kept.
    m_resetMinutes = minutes && std::find(choices.begin(), choices.end(), *minutes) != choices.end()
        ? int(*minutes)
        : defaultResetMinutes;
}

QString DesktopPreferences::shortcutLabel() const { return utf8::toQString(m_shortcut.label()); }

void DesktopPreferences::setRecordingShortcut(bool value)
{
    if (m_isRecordingShortcut != value) {
        m_isRecordingShortcut = value;
        Q_EMIT isRecordingShortcutChanged();
    }
    Q_EMIT assigned();
}

void DesktopPreferences::setMenuBarOnly(bool value)
{
    // Compared before the member is overwritten; the signal waits until the store is written, so
    // slots find the new value.
    const bool changed = m_menuBarOnly != value;
    m_menuBarOnly = value;
    m_defaults.setBool(menuBarOnlyKey, value);
    if (changed)
        Q_EMIT menuBarOnlyChanged();
    Q_EMIT assigned();
}

void DesktopPreferences::setShortcutEnabled(bool value)
{
    const bool changed = m_shortcutEnabled != value;
    m_shortcutEnabled = value;
    m_defaults.setBool(shortcutEnabledKey, value);
    if (changed)
        Q_EMIT shortcutEnabledChanged();
    Q_EMIT assigned();
}

// Does not validate: a combination that `make` refuses would hold until the next load, which
// replaces it with the default.
void DesktopPreferences::setShortcut(const QuickChatShortcut& value)
{
    const bool changed = !(m_shortcut == value);
    m_shortcut = value;
    Json stored = Json::object();
    // These three names must match those `readShortcut` looks up.
    stored["keyCode"] = value.keyCode;
    stored["modifiers"] = value.modifiers;
    stored["key"] = value.key;
    if (auto text = encodeJson(stored, JsonSlashes::plain))
        m_defaults.setString(shortcutKey, *text);
    if (changed)
        Q_EMIT shortcutChanged();
    Q_EMIT assigned();
}

// An unoffered 7 stays in memory, where `shouldReset` answers false for it.
void DesktopPreferences::setResetMinutes(int value)
{
    const bool changed = m_resetMinutes != value;
    m_resetMinutes = value;
    m_defaults.setInteger(resetMinutesKey, value);
    if (changed)
        Q_EMIT resetMinutesChanged();
    Q_EMIT assigned();
}

bool DesktopPreferences::recordShortcut(quint32 keyCode, quint32 modifiers, const QString& key)
{
    auto shortcut = QuickChatShortcut::make(keyCode, modifiers, utf8::fromQString(key));
    if (!shortcut)
        return false;
    // Recording the current combination again still succeeds and emits `assigned()`.
    setShortcut(*shortcut);
    return true;
}

} // namespace qm
