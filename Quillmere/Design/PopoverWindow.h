#pragma once

#include "FittedWindow.h"

#include <QMetaObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QKeyEvent;
class QQuickItem;

namespace qm::ui {

// A popover as a top-level popup window beside an anchor item. Qt 6.4 cannot draw an in-window Popup
// outside its window, and the quick-chat panel is smaller than the menus it opens, so every popover and
// menu of the kit is its own window. Its size follows its first child item; it opens on the anchor's
// `edge` (flipping to the other side when the screen has no room) and follows the anchor's theme.
//
// While open it takes the keyboard and the pointer: a press outside it, the application losing the
// window, the anchor's window hiding or the platform closing it (a Wayland popup's dismissal) all
// dismiss it. A key its content leaves unaccepted goes on to the window it came from, as that
// window's own filters would hear it there (StopKey's Ctrl+.); where that window takes it, the popover
// closes.
//
// The card draws its own rounded corners and shadow on a transparent window, which only a compositing
// manager can show: without one, X draws the transparent margin black. So each time it opens, the
// popover asks whether windows are composited, and is otherwise an opaque window holding the card alone
// (`translucent` false; the card reads it through the attached `PopoverWindow.translucent`).
class PopoverWindowAttached;

class PopoverWindow : public qm::ui::FittedWindow {
    Q_OBJECT
    QML_ELEMENT
    QML_ATTACHED(qm::ui::PopoverWindowAttached)
    Q_PROPERTY(QQuickItem* anchor READ anchor WRITE setAnchor NOTIFY anchorChanged FINAL)
    Q_PROPERTY(Edge edge READ edge WRITE setEdge NOTIFY edgeChanged FINAL)
    Q_PROPERTY(bool translucent READ isTranslucent NOTIFY translucentChanged FINAL)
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

    // Whether the window has an alpha channel that the screen shows (the card's shadow and corners).
    bool isTranslucent() const { return m_translucent; }

    // Where a popover of `size` goes beside `anchor` (global coordinates) on `edge` within `screen`.
    static QRect placement(const QRect& anchor, QSize size, Edge edge, const QRect& screen, bool rightToLeft);
    // Whether the window system shows transparent windows through: on X11 while a compositing manager
    // owns the screen's _NET_WM_CM_S<n> selection (asked anew at every call, since one may start or stop
    // at any time); Wayland always composites.
    static bool windowsAreComposited();

    static PopoverWindowAttached* qmlAttachedProperties(QObject* object);

Q_SIGNALS:
    void anchorChanged();
    void edgeChanged();
    void translucentChanged();

protected:
    void present() override;
    void returnFocus() override;
    void contentResized(QSize size) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    // Sends a key the content left to the window the popover came from; closes when that window takes it.
    void passOn(QKeyEvent& key);
    void applicationFocusChanged(QWindow* focus);
    void setTranslucent(bool translucent);

    QPointer<QQuickItem> m_anchor;
    Edge m_edge = Bottom;
    bool m_translucent = true;
    // Set once the focus has reached this window (or a popover opened from it) since it was shown, and
    // cleared when the server stops showing it: a focus change that was on its way before then is not
    // the user going elsewhere. A popover closed and opened again at once hears the news of its
    // earlier showing after the new one began: its focus, then, once the server unmapped it, the focus
    // going back to the window it came from.
    bool m_hadFocus = false;
    QMetaObject::Connection m_anchorWindowVisible;
};

// `PopoverWindow.translucent` on any item: whether the item's window is a translucent popover, so the
// card knows whether it has room for its shadow. True outside popover windows.
class PopoverWindowAttached : public QObject {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(bool translucent READ translucent NOTIFY translucentChanged FINAL)
public:
    explicit PopoverWindowAttached(QObject* attachee);

    bool translucent() const { return m_translucent; }

Q_SIGNALS:
    void translucentChanged();

private:
    void follow(QQuickWindow* window);
    void setTranslucent(bool translucent);

    // A copy, not a pointer to the window: items hear of their window's change while the window is
    // being destroyed, when it is no longer a PopoverWindow.
    bool m_translucent = true;
    QMetaObject::Connection m_popoverConnection;
};

} // namespace qm::ui
