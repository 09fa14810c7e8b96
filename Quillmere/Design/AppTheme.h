#pragma once

#include <QObject>
#include <QString>
#include <QStringView>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <optional>

namespace qm::ui {

// The user's theme choice, stored as its raw value under the user default "appearance".
class AppTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("AppTheme only names the theme choices.")
public:
    enum Value { System, Light, Dark, Red };
    Q_ENUM(Value)

    // In the order the settings show their tiles.
    static constexpr std::array<Value, 4> allCases{System, Light, Dark, Red};

    static QString rawValue(Value theme);
    // Exactly "System", "Light", "Dark" or "Red"; anything else is no theme.
    static std::optional<Value> fromRawValue(QStringView raw);
    // How every reader of the stored string treats it: no theme means System.
    static Value fromStored(QStringView raw) { return fromRawValue(raw).value_or(System); }
};

// The colour scheme a palette is resolved under: the desktop's, or the one a theme forces.
class ColorScheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ColorScheme only names the colour schemes.")
public:
    enum Value { Light, Dark };
    Q_ENUM(Value)

    // The scheme a theme forces on its window; none for System, which follows the desktop.
    static std::optional<Value> forcedBy(AppTheme::Value theme);
};

} // namespace qm::ui
