#pragma once

#include "FittedWindow.h"

#include <QMetaObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QQuickItem;

namespace qm::ui {

// A popover as a top-level popup window beside an anchor item. Qt 6.4 cannot draw an in-window Popup
// outside its window, and the quick-chat panel is smaller than the menus it opens, so every popover and
// menu of the kit is its own window. Its size follows its first child item; it opens on the anchor's
// `edge` (flipping to the other side when the screen has no room) and follows the anchor's theme.
//
// While open it takes the keyboard and the pointer: a press outside it, the application losing the
// window, the anchor's window hiding or the platform closing it (a Wayland popup's dismissal) all
// dismiss it.
class PopoverWindow : public FittedWindow {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* anchor READ anchor WRITE setAnchor NOTIFY anchorChanged FINAL)
    Q_PROPERTY(Edge edge READ edge WRITE setEdge NOTIFY edgeChanged FINAL)
public:
    // The side of the anchor the popover appears on (where a native popover's arrow would sit).
    enum Edge { Top, Bottom, Leading, Trailing };
    Q_ENUM(Edge)

    explicit PopoverWindow(QWindow* parent = nullptr);
    ~PopoverWindow() override;

    QQuickItem* anchor() const { return m_anchor; }
    void setAnchor(QQuickItem* anchor);
    Edge edge() const { return m_edge; }
    void setEdge(Edge edge);

    // Where a popover of `size` goes beside `anchor` (global coordinates) on `edge` within `screen`.
    static QRect placement(const QRect& anchor, QSize size, Edge edge, const QRect& screen, bool rightToLeft);

Q_SIGNALS:
    void anchorChanged();
    void edgeChanged();

protected:
    void present() override;
    void returnFocus() override;
    void contentResized(QSize size) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void applicationFocusChanged(QWindow* focus);

    QPointer<QQuickItem> m_anchor;
    Edge m_edge = Bottom;
    QMetaObject::Connection m_anchorWindowVisible;
};

} // namespace qm::ui
