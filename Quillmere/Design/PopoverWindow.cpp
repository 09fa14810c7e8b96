#include "PopoverWindow.h"

#include "ThemeScope.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QQuickItem>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace qm::ui {

namespace {

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

// Whether a client owns the compositing manager's selection of the default screen.
bool x11CompositingManagerRunning()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return false;
    // The screen Qt's windows open on: the one the display name gives.
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        screen = 0;
    std::free(host);
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(screen);
    const XcbReply<xcb_intern_atom_reply_t> atom(
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.constData()), nullptr),
        &std::free);
    if (!atom)
        return false;
    const XcbReply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr), &std::free);
    return owner && owner->owner != XCB_NONE;
}

} // namespace

PopoverWindow::PopoverWindow(QWindow* parent)
    : FittedWindow(parent)
    , m_translucent(windowsAreComposited())
{
    setFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    QSurfaceFormat surface = format();
    surface.setAlphaBufferSize(m_translucent ? 8 : -1);
    setFormat(surface);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &PopoverWindow::applicationFocusChanged);
}

bool PopoverWindow::windowsAreComposited()
{
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return x11CompositingManagerRunning();
    // Wayland composites every window; offscreen windows are only ever read back, alpha and all.
    return true;
}

void PopoverWindow::setTranslucent(bool translucent)
{
    if (m_translucent != translucent) {
        // A native window keeps the format it was made with: drop it (the popover is hidden here), so
        // showing makes one with the new format.
        if (handle())
            destroy();
        QSurfaceFormat surface = format();
        surface.setAlphaBufferSize(translucent ? 8 : -1);
        setFormat(surface);
        m_translucent = translucent;
        Q_EMIT translucentChanged();
    }
    // An opaque popover shows the surface until its first frame.
    setColor(translucent ? QColor(Qt::transparent) : ThemeScope::of(this)->palette()->surface());
}

PopoverWindowAttached* PopoverWindow::qmlAttachedProperties(QObject* object)
{
    return new PopoverWindowAttached(object);
}

PopoverWindowAttached::PopoverWindowAttached(QObject* attachee)
    : QObject(attachee)
{
    if (auto* item = qobject_cast<QQuickItem*>(attachee)) {
        connect(item, &QQuickItem::windowChanged, this, &PopoverWindowAttached::follow);
        follow(item->window());
    }
}

void PopoverWindowAttached::follow(QQuickWindow* window)
{
    QObject::disconnect(m_popoverConnection);
    // A window in its destructor is no longer a PopoverWindow, so the cast answers null then.
    auto* popover = qobject_cast<PopoverWindow*>(window);
    if (popover)
        m_popoverConnection = connect(popover, &PopoverWindow::translucentChanged, this,
                                      [this, popover] { setTranslucent(popover->isTranslucent()); });
    setTranslucent(!popover || popover->isTranslucent());
}

void PopoverWindowAttached::setTranslucent(bool translucent)
{
    if (m_translucent == translucent)
        return;
    m_translucent = translucent;
    Q_EMIT translucentChanged();
}

PopoverWindow::~PopoverWindow()
{
    // QQuickWindow's destructor may still move the focus; nothing of that may call back into this
    // half-destroyed object.
    QObject::disconnect(qGuiApp, nullptr, this, nullptr);
    QObject::disconnect(m_anchorWindowVisible);
}

void PopoverWindow::setAnchor(QQuickItem* anchor)
{
    if (m_anchor == anchor)
        return;
    m_anchor = anchor;
    Q_EMIT anchorChanged();
}

void PopoverWindow::setEdge(Edge edge)
{
    if (m_edge == edge)
        return;
    m_edge = edge;
    Q_EMIT edgeChanged();
}

void PopoverWindow::returnFocus()
{
    // The keys go back to the window the popover came from, unless another window took them already.
    QWindow* focus = QGuiApplication::focusWindow();
    if (m_anchor && m_anchor->window() && (!focus || focus == this))
        m_anchor->window()->requestActivate();
}

void PopoverWindow::contentResized(QSize size)
{
    if (isVisible() && m_anchor && m_anchor->window()) {
        const QRect anchor(m_anchor->mapToGlobal(QPointF(0, 0)).toPoint(), m_anchor->size().toSize());
        QScreen* screen = m_anchor->window()->screen();
        setGeometry(placement(anchor, size, m_edge, screen ? screen->availableGeometry() : QRect(),
                              QGuiApplication::layoutDirection() == Qt::RightToLeft));
    }
}

QRect PopoverWindow::placement(const QRect& anchor, QSize size, Edge edge, const QRect& screen, bool rightToLeft)
{
    if (edge == Leading || edge == Trailing) {
        const bool left = (edge == Leading) != rightToLeft;
        int x = left ? anchor.left() - size.width() : anchor.right() + 1;
        if (screen.isValid()) {
            if (left && x < screen.left() && anchor.right() + 1 + size.width() <= screen.right() + 1)
                x = anchor.right() + 1;
            else if (!left && x + size.width() > screen.right() + 1 && anchor.left() - size.width() >= screen.left())
                x = anchor.left() - size.width();
        }
        int y = anchor.y() + (anchor.height() - size.height()) / 2;
        if (screen.isValid())
            y = qBound(screen.top(), y, qMax(screen.top(), screen.bottom() + 1 - size.height()));
        return {QPoint(x, y), size};
    }
    int y = edge == Bottom ? anchor.bottom() + 1 : anchor.top() - size.height();
    if (screen.isValid()) {
        if (edge == Bottom && y + size.height() > screen.bottom() + 1 && anchor.top() - size.height() >= screen.top())
            y = anchor.top() - size.height();
        else if (edge == Top && y < screen.top() && anchor.bottom() + 1 + size.height() <= screen.bottom() + 1)
            y = anchor.bottom() + 1;
    }
    int x = anchor.x() + (anchor.width() - size.width()) / 2;
    if (screen.isValid())
        x = qBound(screen.left(), x, qMax(screen.left(), screen.right() + 1 - size.width()));
    return {QPoint(x, y), size};
}

void PopoverWindow::present()
{
    if (m_anchor && m_anchor->window()) {
        QQuickWindow* owner = m_anchor->window();
        setTransientParent(owner);
        QObject::disconnect(m_anchorWindowVisible);
        m_anchorWindowVisible = connect(owner, &QWindow::visibilityChanged, this, [this](QWindow::Visibility visibility) {
            if (visibility == QWindow::Hidden || visibility == QWindow::Minimized)
                dismiss();
        });
    }
    setTranslucent(windowsAreComposited());
    followContent();
    m_hadFocus = false;
    QQuickWindow::show();
    fitContent();
    requestActivate();
    // X11 popups are override-redirect: the grabs give them the keys and tell them of presses outside.
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        setKeyboardGrabEnabled(true);
        setMouseGrabEnabled(true);
    }
}

void PopoverWindow::mousePressEvent(QMouseEvent* event)
{
    if (!QRectF(0, 0, width(), height()).contains(event->position())) {
        event->accept();
        dismiss();
        returnFocus();
        return;
    }
    QQuickWindow::mousePressEvent(event);
}

bool PopoverWindow::event(QEvent* event)
{
    if (event->type() == QEvent::KeyPress && isOpen()) {
        const bool handled = QQuickWindow::event(event);
        if (!event->isAccepted())
            passOn(*static_cast<QKeyEvent*>(event));
        return handled;
    }
    // The server no longer shows the window: whatever focus it had was an earlier showing's.
    if (event->type() == QEvent::Expose && !isExposed())
        m_hadFocus = false;
    // The platform closed or hid the window (a Wayland popup's dismissal, a window manager's close).
    if ((event->type() == QEvent::Close || event->type() == QEvent::Hide) && isOpen() && !hidingOnPurpose()) {
        const bool handled = QQuickWindow::event(event);
        dismiss();
        return handled;
    }
    return QQuickWindow::event(event);
}

void PopoverWindow::passOn(QKeyEvent& key)
{
    const QPointer<QWindow> openedFrom = transientParent();
    if (!openedFrom)
        return;
    // Sent unaccepted: a hearer that takes the key accepts it. While the popover has the keyboard the
    // window below has no item with it, so only what hears that window itself can take the key (its
    // event filters; a popover below passes it on in turn): nothing is typed into a field down there.
    QKeyEvent copy(QEvent::KeyPress, key.key(), key.modifiers(), key.nativeScanCode(), key.nativeVirtualKey(),
                   key.nativeModifiers(), key.text(), key.isAutoRepeat(), key.count());
    copy.setAccepted(false);
    const QPointer<PopoverWindow> self(this);
    QCoreApplication::sendEvent(openedFrom, &copy);
    if (!self || !copy.isAccepted())
        return;
    // The key was the window's below: the popover closes, and the keys go back to the nearest window
    // below that is still open (a popover below closed as well when the key went through it).
    key.accept();
    const bool hadKeys = QGuiApplication::focusWindow() == this;
    dismiss();
    QWindow* back = openedFrom;
    while (auto* below = qobject_cast<PopoverWindow*>(back)) {
        if (below->isOpen())
            break;
        back = below->transientParent();
    }
    if (back && (hadKeys || !QGuiApplication::focusWindow()))
        back->requestActivate();
}

void PopoverWindow::applicationFocusChanged(QWindow* focus)
{
    if (!isOpen() || !isVisible())
        return;
    // A popover opened from this one (its transient child) keeps this one open.
    for (QWindow* window = focus; window; window = window->transientParent()) {
        if (window == this) {
            m_hadFocus = true;
            return;
        }
    }
    // Only a real move of the focus elsewhere dismisses: not losing it to nothing while showing, nor
    // the owner regaining it from a popover that closed just before this one opened.
    if (focus && m_hadFocus)
        dismiss();
}

} // namespace qm::ui
