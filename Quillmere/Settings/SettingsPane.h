#pragma once

#include <QObject>
#include <QtGlobal>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <cstddef>

namespace qm::ui {

// The sections of the settings overlay, in the order its sidebar lists them.
class SettingsPane : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("An enumeration.")
public:
    enum Value { General, Appearance, Account, Shortcuts, About };
    Q_ENUM(Value)
};

// A section of the settings overlay: its title (translated in the context "SettingsText"), its symbol
// (a name SymbolGlyph draws) and the file of its pane (beside SettingsView.qml).
struct SettingsSection {
    SettingsPane::Value pane;
    const char* title;
    const char* symbol;
    const char* file;
};

// The one list of the sections: the sidebar, the compact menu and the pane loader read it, and a
// section's place in it is its SettingsPane value. Its length follows its rows.
inline constexpr auto settingsSections = std::to_array<SettingsSection>({
    {SettingsPane::General, QT_TRANSLATE_NOOP("SettingsText", "General"), "gearshape", "GeneralPane.qml"},
    {SettingsPane::Appearance, QT_TRANSLATE_NOOP("SettingsText", "Appearance"), "paintpalette", "AppearancePane.qml"},
    {SettingsPane::Account, QT_TRANSLATE_NOOP("SettingsText", "Account"), "person.crop.circle", "AccountPane.qml"},
    {SettingsPane::Shortcuts, QT_TRANSLATE_NOOP("SettingsText", "Shortcuts"), "keyboard", "ShortcutsPane.qml"},
    {SettingsPane::About, QT_TRANSLATE_NOOP("SettingsText", "About"), "info.circle", "AboutPane.qml"},
});

constexpr bool sectionsInPaneOrder()
{
    for (std::size_t index = 0; index < settingsSections.size(); ++index) {
        if (std::size_t(settingsSections[index].pane) != index)
            return false;
    }
    return true;
}
static_assert(sectionsInPaneOrder(), "a section's place is its SettingsPane value");

} // namespace qm::ui
