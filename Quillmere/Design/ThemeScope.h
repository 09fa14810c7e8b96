#pragma once

#include "AppTheme.h"
#include "Palette.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;
class QQuickWindow;
class QWindow;

namespace qm::ui {

// Applies a theme to a window's whole view tree. Set on a window, it is that window's scope:
//     Window { ThemeScope.theme: AppTheme.Red }
// Read on any item, it gives the scope of the item's window:
//     color: ThemeScope.palette.ink
// A window without a theme of its own takes the scope of the window it belongs to (its transient
// parent: popovers and sheets follow the window that opened them); outside any scope the palette is the
// Light column. The palette is rebuilt whenever the theme or the desktop's colour scheme changes.
class ThemeScope : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ThemeScope is an attached property.")
    QML_ATTACHED(qm::ui::ThemeScope)
    Q_PROPERTY(qm::ui::AppTheme::Value theme READ theme WRITE setTheme NOTIFY themeChanged FINAL)
    Q_PROPERTY(qm::ui::ThemePalette* palette READ palette NOTIFY paletteChanged FINAL)
    // The scheme the window is drawn in: forced by the theme, else the desktop's.
    Q_PROPERTY(qm::ui::ColorScheme::Value colorScheme READ colorScheme NOTIFY paletteChanged FINAL)
public:
    explicit ThemeScope(QObject* attachee);
    static ThemeScope* qmlAttachedProperties(QObject* attachee);

    // The scope object of a window, or of an item's window.
    static ThemeScope* of(QObject* object);
    static const Palette& paletteFor(QQuickItem* item);

    AppTheme::Value theme() const;
    void setTheme(AppTheme::Value theme);
    ThemePalette* palette() const { return m_palette; }
    ColorScheme::Value colorScheme() const { return m_scheme; }

Q_SIGNALS:
    void themeChanged();
    void paletteChanged();

private:
    // Where this object takes its values from: itself (a window with a theme), another scope, or none.
    void follow(ThemeScope* source);
    void trackWindow(QWindow* window);
    void refresh();

    QPointer<QQuickItem> m_item;     // set when attached to an item
    QPointer<QWindow> m_window;      // the window this object belongs to, or is
    bool m_isWindowScope = false;
    bool m_hasTheme = false;
    AppTheme::Value m_theme = AppTheme::System;
    QPointer<ThemeScope> m_source;
    QMetaObject::Connection m_sourceConnection;
    QMetaObject::Connection m_transientConnection;
    ThemePalette* m_palette;
    ColorScheme::Value m_scheme = ColorScheme::Light;
    AppTheme::Value m_effectiveTheme = AppTheme::System;
    bool m_refreshing = false;
};

} // namespace qm::ui
