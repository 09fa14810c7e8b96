#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace qm::ui {

// The width of the main window's sidebar column: the saved width, kept between 240 and 520 points
// and leaving the content column 320 points, and what a drag of the divider saves. Only a drag
// changes the saved width; a window resize or the sidebar coming back shows the saved width again.
class SidebarWidth : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(double dividerThickness READ divider CONSTANT FINAL)
public:
    static constexpr double minimum = 240;
    static constexpr double maximum = 520;
    // Kept for the content column, besides the divider.
    static constexpr double contentMinimum = 320;
    static constexpr double dividerThickness = 1;

    using QObject::QObject;
    double divider() const { return dividerThickness; }

    // The column's width for a saved width in a window (split) of `splitWidth` points.
    Q_INVOKABLE static double shown(double saved, double splitWidth);
    // Where a divider dragged to `proposed` points puts the column in a window of `splitWidth`.
    Q_INVOKABLE static double dragged(double proposed, double splitWidth);
    // The width a drag that left the column `width` points wide saves: at most 520; a width below 240
    // saves nothing (-1), and the column goes back to the saved width.
    Q_INVOKABLE static double saved(double width);
};

} // namespace qm::ui
