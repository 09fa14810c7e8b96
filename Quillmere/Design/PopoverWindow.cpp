#include "PopoverWindow.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QScreen>

namespace qm::ui {

PopoverWindow::PopoverWindow(QWindow* parent)
    : FittedWindow(parent)
{
    setFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    // The card draws its own rounded corners and shadow.
    QSurfaceFormat surface = format();
    surface.setAlphaBufferSize(8);
    setFormat(surface);
    setColor(Qt::transparent);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &PopoverWindow::applicationFocusChanged);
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
    followContent();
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
    // The platform closed or hid the window (a Wayland popup's dismissal, a window manager's close).
    if ((event->type() == QEvent::Close || event->type() == QEvent::Hide) && isOpen() && !hidingOnPurpose()) {
        const bool handled = QQuickWindow::event(event);
        dismiss();
        return handled;
    }
    return QQuickWindow::event(event);
}

void PopoverWindow::applicationFocusChanged(QWindow* focus)
{
    if (!isOpen() || !isVisible() || focus == this)
        return;
    // A popover opened from this one (its transient child) keeps this one open.
    for (QWindow* window = focus; window; window = window->transientParent()) {
        if (window == this)
            return;
    }
    // Only a real move of the focus elsewhere dismisses; losing it to nothing while showing does not.
    if (focus)
        dismiss();
}

} // namespace qm::ui
