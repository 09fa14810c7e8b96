#pragma once

#include "AppTheme.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace qm::ui {

// What the desktop says about appearance: its colour scheme and whether the user asked for reduced
// motion. One instance per process. The application feeds it from the desktop portal
// (DesktopSettingsPortal); tests set the values directly.
class SystemAppearance : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(qm::ui::ColorScheme::Value colorScheme READ colorScheme WRITE setColorScheme NOTIFY colorSchemeChanged FINAL)
    Q_PROPERTY(bool reduceMotion READ reduceMotion WRITE setReduceMotion NOTIFY reduceMotionChanged FINAL)
public:
    // Not default-constructible, so QML takes the process's instance from create().
    explicit SystemAppearance(QObject* parent)
        : QObject(parent)
    {
    }
    // The process's instance, which every window reads.
    static SystemAppearance& instance();
    static SystemAppearance* create(QQmlEngine*, QJSEngine*);

    ColorScheme::Value colorScheme() const { return m_colorScheme; }
    void setColorScheme(ColorScheme::Value scheme);
    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool reduce);

Q_SIGNALS:
    void colorSchemeChanged();
    void reduceMotionChanged();

private:
    ColorScheme::Value m_colorScheme = ColorScheme::Light;
    bool m_reduceMotion = false;
};

} // namespace qm::ui
