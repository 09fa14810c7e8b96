/*
 * Keeps the desktop's appearance settings in one process-wide object shared by C++ and QML,
 * signalling only real changes.
 */
#include "SystemAppearance.h"

#include <QQmlEngine>

namespace qm::ui {

SystemAppearance& SystemAppearance::instance()
{
    static SystemAppearance appearance(nullptr);
    return appearance;
}

SystemAppearance* SystemAppearance::create(QQmlEngine*, QJSEngine*)
{
    // Without CppOwnership the QML engine could treat the function's static object as its own and
    // delete it.
    QQmlEngine::setObjectOwnership(&instance(), QQmlEngine::CppOwnership);
    return &instance();
}

void SystemAppearance::setColorScheme(ColorScheme::Value scheme)
{
    if (m_colorScheme == scheme)
        return;
    m_colorScheme = scheme;
    Q_EMIT colorSchemeChanged();
}

void SystemAppearance::setReduceMotion(bool reduce)
{
    if (m_reduceMotion == reduce)
        return;
    m_reduceMotion = reduce;
    Q_EMIT reduceMotionChanged();
}

} // namespace qm::ui
