#pragma once

#include "AppTheme.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <array>

namespace qm::ui {

// The colour set a theme resolves to. A plain value; views read it through ThemeScope.palette.
struct Palette {
    QColor brand;
    QColor brandSoft;
    QColor surface;
    QColor sidebar;
    QColor ink;
    QColor secondary;
    QColor userBubble;
    QColor border;
    QColor selectedRow;
    QColor hover;
    QColor code;
    QColor onAccent;
    // The backdrop's ramp, from the least to the most prominent against the window background.
    std::array<QColor, 11> aurora;
    bool auroraIsDark = false;

    static Palette make(AppTheme::Value theme, ColorScheme::Value systemScheme);
    // What a view outside any ThemeScope reads: the Light column.
    static const Palette& defaultPalette();

    bool operator==(const Palette&) const = default;
};

// One palette as a QML object. There are only three distinct palettes (light, dark, red), so each is one
// shared, immutable instance and a theme switch only swaps a pointer.
class ThemePalette : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Read palettes from ThemeScope.palette or ThemePalettes.of().")
    Q_PROPERTY(QColor brand READ brand CONSTANT FINAL)
    Q_PROPERTY(QColor brandSoft READ brandSoft CONSTANT FINAL)
    Q_PROPERTY(QColor surface READ surface CONSTANT FINAL)
    Q_PROPERTY(QColor sidebar READ sidebar CONSTANT FINAL)
    Q_PROPERTY(QColor ink READ ink CONSTANT FINAL)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT FINAL)
    Q_PROPERTY(QColor userBubble READ userBubble CONSTANT FINAL)
    Q_PROPERTY(QColor border READ border CONSTANT FINAL)
    Q_PROPERTY(QColor selectedRow READ selectedRow CONSTANT FINAL)
    Q_PROPERTY(QColor hover READ hover CONSTANT FINAL)
    Q_PROPERTY(QColor code READ code CONSTANT FINAL)
    Q_PROPERTY(QColor onAccent READ onAccent CONSTANT FINAL)
    Q_PROPERTY(QList<QColor> aurora READ aurora CONSTANT FINAL)
    Q_PROPERTY(bool auroraIsDark READ auroraIsDark CONSTANT FINAL)
public:
    static ThemePalette* of(AppTheme::Value theme, ColorScheme::Value systemScheme);
    static ThemePalette* defaultPalette();

    const Palette& values() const { return m_values; }

    QColor brand() const { return m_values.brand; }
    QColor brandSoft() const { return m_values.brandSoft; }
    QColor surface() const { return m_values.surface; }
    QColor sidebar() const { return m_values.sidebar; }
    QColor ink() const { return m_values.ink; }
    QColor secondary() const { return m_values.secondary; }
    QColor userBubble() const { return m_values.userBubble; }
    QColor border() const { return m_values.border; }
    QColor selectedRow() const { return m_values.selectedRow; }
    QColor hover() const { return m_values.hover; }
    QColor code() const { return m_values.code; }
    QColor onAccent() const { return m_values.onAccent; }
    QList<QColor> aurora() const { return {m_values.aurora.begin(), m_values.aurora.end()}; }
    bool auroraIsDark() const { return m_values.auroraIsDark; }

private:
    explicit ThemePalette(Palette values);
    Palette m_values;
};

// For views that draw another theme than their window's (the appearance settings' preview tiles).
class ThemePalettes : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
public:
    Q_INVOKABLE qm::ui::ThemePalette* of(qm::ui::AppTheme::Value theme, qm::ui::ColorScheme::Value systemScheme) const
    {
        return ThemePalette::of(theme, systemScheme);
    }
};

} // namespace qm::ui
