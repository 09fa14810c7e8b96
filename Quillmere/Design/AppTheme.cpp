/*
 * Converts theme choices to and from their stored strings, and to the colour scheme they force.
 * Parsing compares the text with rawValue for each choice, so the spellings live in one place.
 */
#include "AppTheme.h"

namespace qm::ui {

QString AppTheme::rawValue(Value theme)
{
    switch (theme) {
    case System: return QStringLiteral("System");
    case Light: return QStringLiteral("Light");
    case Dark: return QStringLiteral("Dark");
    case Red: return QStringLiteral("Red");
    }
    return QStringLiteral("System");
}

std::optional<AppTheme::Value> AppTheme::fromRawValue(QStringView raw)
{
    for (Value theme : allCases) {
        if (raw == rawValue(theme))
            return theme;
    }
    return std::nullopt;
}

std::optional<ColorScheme::Value> ColorScheme::forcedBy(AppTheme::Value theme)
{
    switch (theme) {
    case AppTheme::System: return std::nullopt;
    case AppTheme::Light: return Light;
    case AppTheme::Dark:
    // Red has no scheme of its own and resolves as dark.
    case AppTheme::Red: return Dark;
    }
    return std::nullopt;
}

} // namespace qm::ui
