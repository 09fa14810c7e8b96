/*
 * Resolves a theme and the system's light or dark scheme to a set of colours. Palette::make
 * computes the values: a light or dark base first, then the red theme's overrides, then the
 * translucent border and hover colours derived from the result. ThemePalette::of wraps this in
 * three shared objects built on first use, so callers asking for the same look get the same
 * pointer.
 */
#include "Palette.h"

#include <QQmlEngine>

namespace qm::ui {

namespace {

QColor rgb(QRgb value, qreal opacity = 1.0)
{
    // fromRgb ignores the alpha byte and yields an opaque colour, so plain 0xRRGGBB values work
    // and opacity is set separately.
    QColor colour = QColor::fromRgb(value);
    colour.setAlphaF(float(opacity));
    return colour;
}

std::array<QColor, 11> ramp(const std::array<QRgb, 11>& values)
{
    std::array<QColor, 11> colours;
    for (size_t i = 0; i < values.size(); ++i)
        colours[i] = rgb(values[i]);
    return colours;
}

// Prominence runs in opposite directions: the light ramp darkens towards its end, while the dark
// one brightens.
constexpr std::array<QRgb, 11> lightRamp{0xF2DDDB, 0xE8C0C0, 0xDFA4A4, 0xD68889, 0xCC6B6E, 0xC34F52,
                                         0xB93237, 0xB0161C, 0x921217, 0x780F13, 0x5F0C0F};
constexpr std::array<QRgb, 11> darkRamp{0x241011, 0x341214, 0x4A1518, 0x63181C, 0x801B21, 0x9E1F26,
                                        0xBC242B, 0xD82E34, 0xEE4643, 0xFF7360, 0xFFB39A};

bool isRedTheme(AppTheme::Value theme) { return theme == AppTheme::Red; }

ColorScheme::Value resolvedScheme(AppTheme::Value theme, ColorScheme::Value systemScheme)
{
    // A scheme forced by the theme beats the system's; the system scheme counts only when forcedBy
    // returns nothing.
    return ColorScheme::forcedBy(theme).value_or(systemScheme);
}

} // namespace

Palette Palette::make(AppTheme::Value theme, ColorScheme::Value systemScheme)
{
    Palette palette;
    palette.auroraIsDark = resolvedScheme(theme, systemScheme) == ColorScheme::Dark;
    palette.aurora = ramp(palette.auroraIsDark ? darkRamp : lightRamp);

    QRgb borderBase;
    if (palette.auroraIsDark) {
        palette.brand = rgb(0xE4504A);
        palette.brandSoft = rgb(0x28171A);
        palette.surface = rgb(0x181818);
        palette.sidebar = rgb(0x141414);
        palette.ink = rgb(0xE8E8E8);
        palette.secondary = rgb(0xACACAC);
        palette.userBubble = rgb(0x252525);
        borderBase = 0xFFFFFF;
        palette.selectedRow = rgb(0x333333);
        palette.code = rgb(0x202020);
        palette.onAccent = rgb(0x171113);
    } else {
        palette.brand = rgb(0xB0161C);
        palette.brandSoft = rgb(0xF8E9E9);
        palette.surface = rgb(0xFFFFFF);
        palette.sidebar = rgb(0xF7F7F7);
        palette.ink = rgb(0x1A1C1F);
        palette.secondary = rgb(0x65656B);
        palette.userBubble = rgb(0xF2F2F2);
        borderBase = 0x1A1C1F;
        palette.selectedRow = rgb(0xE9E9E9);
        palette.code = rgb(0xF7F7F7);
        palette.onAccent = rgb(0xFFFFFF);
    }
    // Laid over the base chosen above, so brand, brandSoft, onAccent and the ramp still come from
    // the light or dark branch.
    if (isRedTheme(theme)) {
        palette.surface = rgb(0x171113);
        palette.sidebar = rgb(0x3A1016);
        palette.ink = rgb(0xF4E9EB);
        palette.secondary = rgb(0xC2A7AE);
        palette.userBubble = rgb(0x302126);
        borderBase = 0xE5A3B2;
        palette.selectedRow = rgb(0x642A36);
        palette.code = rgb(0x21191D);
    }
    // Must follow the red overrides, which replace borderBase. Both colours are that base at low
    // opacity, so they tint whatever lies beneath: 0.12 for a dark border, 0.10 for a light one.
    palette.border = rgb(borderBase, palette.auroraIsDark ? 0.12 : 0.10);
    palette.hover = rgb(borderBase, 0.06);
    return palette;
}

const Palette& Palette::defaultPalette()
{
    static const Palette palette = make(AppTheme::System, ColorScheme::Light);
    return palette;
}

ThemePalette::ThemePalette(Palette values)
    : m_values(std::move(values))
{
    // The instances are function statics without a parent. Without this, a QML engine could take
    // ownership of one returned from an invokable method and delete it.
    QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
}

ThemePalette* ThemePalette::of(AppTheme::Value theme, ColorScheme::Value systemScheme)
{
    static ThemePalette light(Palette::make(AppTheme::Light, ColorScheme::Light));
    static ThemePalette dark(Palette::make(AppTheme::Dark, ColorScheme::Dark));
    static ThemePalette red(Palette::make(AppTheme::Red, ColorScheme::Dark));
    // Red is picked before the scheme is looked at, so the system scheme has no influence on it.
    if (isRedTheme(theme))
        return &red;
    return resolvedScheme(theme, systemScheme) == ColorScheme::Dark ? &dark : &light;
}

ThemePalette* ThemePalette::defaultPalette()
{
    return of(AppTheme::System, ColorScheme::Light);
}

} // namespace qm::ui
