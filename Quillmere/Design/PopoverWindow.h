#pragma once

#include <QMetaObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <QQuickWindow>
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
// dismiss it: `open` becomes false and `dismissed` is emitted, so the owner can mark itself closed.
class PopoverWindow : public QQuickWindow, public QQmlParserStatus {
    Q_OBJECT
    QML_ELEMENT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(QQuickItem* anchor READ anchor WRITE setAnchor NOTIFY anchorChanged FINAL)
    Q_PROPERTY(Edge edge READ edge WRITE setEdge NOTIFY edgeChanged FINAL)
    Q_PROPERTY(bool open READ isOpen WRITE setOpen NOTIFY openChanged FINAL)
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
    bool isOpen() const { return m_open; }
    void setOpen(bool open);

    // Where a popover of `size` goes beside `anchor` (global coordinates) on `edge` within `screen`.
    static QRect placement(const QRect& anchor, QSize size, Edge edge, const QRect& screen, bool rightToLeft);

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void anchorChanged();
    void edgeChanged();
    void openChanged();
    // Closed by anything but `open` being set to false.
    void dismissed();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    void show();
    void dismiss();
    void returnFocus();
    void followContent();
    void updateSize();
    void applicationFocusChanged(QWindow* focus);

    QPointer<QQuickItem> m_anchor;
    QPointer<QQuickItem> m_content;
    Edge m_edge = Bottom;
    bool m_open = false;
    bool m_complete = false;
    bool m_hidingOnPurpose = false;
    QMetaObject::Connection m_contentWidth;
    QMetaObject::Connection m_contentHeight;
    QMetaObject::Connection m_anchorWindowVisible;
};

} // namespace qm::ui
