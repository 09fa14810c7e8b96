#pragma once

#include "FittedWindow.h"

#include <QPointer>
#include <QQuickItem> // owner() converts its QPointer, which needs the whole class
#include <QRect>
#include <QSize>
#include <QtQml/qqmlregistration.h>

class QObject;
class QWidget;

namespace qm::ui {

// A sheet: a modal dialog window over the window of its `owner` item, sized by its first child item
// (plus a one-pixel frame), of fixed size and without a title bar. A separate window so it can be larger
// than its owner (the quick-chat panel). Closed from outside (the window manager's close button), it is
// dismissed; the owner decides what that means.
//
// Every window the application opens to ask something over another (the sheets and questions, the file
// choosers, the About box) follows the sheet's rule: transient for the window that asked, so a window
// manager keeps it above that window, and above other windows where that window is (the quick-chat
// panel); centred on that window and moved the least that keeps it wholly on that window's screen.
class SheetWindow : public qm::ui::FittedWindow {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* owner READ owner WRITE setOwner NOTIFY ownerChanged FINAL)
public:
    explicit SheetWindow(QWindow* parent = nullptr);

    QQuickItem* owner() const { return m_owner; }
    void setOwner(QQuickItem* owner);

    // Where a window of `size` asked for over the window framed by `asker` goes: centred on it, then
    // moved the least that keeps it within `room` (a screen's available area); one larger than `room`
    // keeps its top left corner in it. An invalid `room` keeps the centred place.
    static QRect placement(const QRect& asker, QSize size, const QRect& room);
    // `frame` moved the least that keeps it within `room`, by the same rule.
    static QRect keptWithin(const QRect& frame, const QRect& room);
    // The window that asks when `object` asks: the nearest window among it and its QObject parents, or
    // the window of the nearest item among them.
    static QWindow* askingWindow(const QObject* object);
    // The rule for a Qt Widgets dialog that is no sheet (a file chooser, the About box), before it is
    // shown: transient for `asker`, above other windows where `asker` is, and placed over it.
    static void placeOver(QWidget& dialog, QWindow* asker);

Q_SIGNALS:
    void ownerChanged();

protected:
    void present() override;
    void returnFocus() override;
    void contentResized(QSize size) override;
    bool event(QEvent* event) override;

private:
    static constexpr int frameWidth = 1;
    QPointer<QQuickItem> m_owner;
};

} // namespace qm::ui
