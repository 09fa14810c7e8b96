/*
 * Works out which theme, palette and colour scheme apply to a window or an item. An item follows
 * the scope of its window, a window without a theme follows its transient parent's scope, and a
 * window with a theme computes its own values. Values are pulled from the source in refresh(),
 * while changes are pushed the other way: a source's paletteChanged makes its followers refresh,
 * and they signal in turn if their own values changed.
 */
#include "ThemeScope.h"

#include "SystemAppearance.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

namespace qm::ui {

// Being a child of the attachee lets of() find this scope again and ends its life with that
// object. The palette must be set before trackWindow(), whose refresh compares against it.
ThemeScope::ThemeScope(QObject* attachee)
    : QObject(attachee)
    , m_palette(ThemePalette::defaultPalette())
{
    if (auto* window = qobject_cast<QWindow*>(attachee)) {
        m_isWindowScope = true;
        trackWindow(window);
    } else if (auto* item = qobject_cast<QQuickItem*>(attachee)) {
        m_item = item;
        connect(item, &QQuickItem::windowChanged, this, [this](QQuickWindow* window) { trackWindow(window); });
        trackWindow(item->window());
    }
    connect(&SystemAppearance::instance(), &SystemAppearance::colorSchemeChanged, this, &ThemeScope::refresh);
}

ThemeScope* ThemeScope::qmlAttachedProperties(QObject* attachee)
{
    return of(attachee);
}

ThemeScope* ThemeScope::of(QObject* object)
{
    if (!object)
        return nullptr;
    // Kept as a direct child, so C++ (which may run before any engine registered the type) and QML
    // share one scope per object.
    if (auto* scope = object->findChild<ThemeScope*>(QString(), Qt::FindDirectChildrenOnly))
        return scope;
    return new ThemeScope(object);
}

const Palette& ThemeScope::paletteFor(QQuickItem* item)
{
    if (ThemeScope* scope = of(item))
        return scope->palette()->values();
    return Palette::defaultPalette();
}

AppTheme::Value ThemeScope::theme() const
{
    return m_effectiveTheme;
}

void ThemeScope::setTheme(AppTheme::Value theme)
{
    if (!m_isWindowScope) {
        qmlWarning(this) << "ThemeScope.theme can only be set on a window";
        return;
    }
    // The first call passes even for System, which m_theme already holds: setting it explicitly
    // must still detach the window from its parent's scope.
    if (m_hasTheme && m_theme == theme)
        return;
    m_hasTheme = true;
    m_theme = theme;
    // m_hasTheme is already true here, so dropping the source cannot bring back the parent's
    // values or the default ones.
    follow(nullptr);
    refresh();
}

void ThemeScope::trackWindow(QWindow* window)
{
    m_window = window;
    QObject::disconnect(m_transientConnection);
    if (m_isWindowScope) {
        if (!m_hasTheme && window) {
            m_transientConnection = connect(window, &QWindow::transientParentChanged, this, [this](QWindow* parent) {
                // Checked again because this connection outlives a later setTheme(), after which a
                // new parent must not replace the window's own theme.
                if (!m_hasTheme)
                    follow(parent ? of(parent) : nullptr);
            });
            follow(window->transientParent() ? of(window->transientParent()) : nullptr);
        }
        return;
    }
    follow(window ? of(window) : nullptr);
}

void ThemeScope::follow(ThemeScope* source)
{
    // A scope following itself would only read back its own old values, so it counts as having no
    // source.
    if (source == this)
        source = nullptr;
    if (m_source != source) {
        QObject::disconnect(m_sourceConnection);
        m_source = source;
        if (source)
            m_sourceConnection = connect(source, &ThemeScope::paletteChanged, this, &ThemeScope::refresh);
    }
    refresh();
}

void ThemeScope::refresh()
{
    // Scopes form a chain through transient parents; a cycle of windows must not recurse forever.
    if (m_refreshing)
        return;
    // Stays set while the signals below run, since they are what calls the followers: if A and B
    // follow each other, A's signal refreshes B, and B's signal finds A busy and stops.
    m_refreshing = true;
    const ColorScheme::Value system = SystemAppearance::instance().colorScheme();
    AppTheme::Value theme = AppTheme::System;
    ThemePalette* palette = ThemePalette::defaultPalette();
    ColorScheme::Value scheme = ColorScheme::Light;
    if (m_isWindowScope && m_hasTheme) {
        theme = m_theme;
        palette = ThemePalette::of(theme, system);
        // A theme that forces no scheme yields an empty optional, so the desktop's scheme applies.
        scheme = ColorScheme::forcedBy(theme).value_or(system);
    } else if (m_source) {
        theme = m_source->theme();
        palette = m_source->palette();
        scheme = m_source->colorScheme();
    }
    const bool themeChanged = theme != m_effectiveTheme;
    const bool paletteChanged = palette != m_palette || scheme != m_scheme;
    // All three values are stored before either signal, so a handler never sees a new theme beside
    // an old palette.
    m_effectiveTheme = theme;
    m_palette = palette;
    m_scheme = scheme;
    if (themeChanged)
        Q_EMIT this->themeChanged();
    if (paletteChanged)
        Q_EMIT this->paletteChanged();
    m_refreshing = false;
}

} // namespace qm::ui
