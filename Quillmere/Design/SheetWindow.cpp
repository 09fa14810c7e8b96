#include "SheetWindow.h"

#include "Palette.h"
#include "ThemeScope.h"

#include <QQuickItem>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace qm::ui {

namespace {

// The screen's room for windows (without the desktop's panels) where `window` is.
QRect roomBeside(const QWindow* window)
{
    const QScreen* screen = window ? window->screen() : nullptr;
    return screen ? screen->availableGeometry() : QRect();
}

} // namespace

QRect SheetWindow::keptWithin(const QRect& frame, const QRect& room)
{
    if (!room.isValid())
        return frame;
    QRect kept = frame;
    kept.moveRight(std::min(kept.right(), room.right()));
    kept.moveBottom(std::min(kept.bottom(), room.bottom()));
    kept.moveLeft(std::max(kept.left(), room.left()));
    kept.moveTop(std::max(kept.top(), room.top()));
    return kept;
}

QRect SheetWindow::placement(const QRect& asker, QSize size, const QRect& room)
{
    QRect placed(QPoint(), size);
    placed.moveCenter(asker.center());
    return keptWithin(placed, room);
}

QWindow* SheetWindow::askingWindow(const QObject* object)
{
    for (; object; object = object->parent()) {
        if (object->isWindowType())
            return const_cast<QWindow*>(static_cast<const QWindow*>(object));
        if (const auto* item = qobject_cast<const QQuickItem*>(object); item && item->window())
            return item->window();
    }
    return nullptr;
}

void SheetWindow::placeOver(QWidget& dialog, QWindow* asker)
{
    if (!asker)
        return;
    // Before its window is made, which takes the flag from the start.
    if (asker->flags().testFlag(Qt::WindowStaysOnTopHint))
        dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog.winId();
    if (QWindow* window = dialog.windowHandle())
        window->setTransientParent(asker);
    // The size showing would give it, which a dialog not sized yet takes only then.
    if (!dialog.testAttribute(Qt::WA_Resized))
        dialog.adjustSize();
    dialog.move(placement(asker->geometry(), dialog.size(), roomBeside(asker)).topLeft());
}

SheetWindow::SheetWindow(QWindow* parent)
    : FittedWindow(parent)
{
    // A dialog of its window: no title bar (the content carries its heading, so the title shows once;
    // the window keeps it for screen readers and the window list), no minimise or maximise, only the
    // kit's hairline as its frame. The title bar would also offer to move it off the window it asks about.
    setFlags(Qt::Dialog | Qt::CustomizeWindowHint);
    setModality(Qt::WindowModal);
}

void SheetWindow::setOwner(QQuickItem* owner)
{
    if (m_owner == owner)
        return;
    m_owner = owner;
    Q_EMIT ownerChanged();
}

void SheetWindow::returnFocus()
{
    if (m_owner && m_owner->window())
        m_owner->window()->requestActivate();
}

void SheetWindow::contentResized(QSize size)
{
    // The content sits inside a one-pixel frame drawn in the window's own colour; the window's size is
    // fixed, so no window manager offers to resize or maximise it.
    const QList<QQuickItem*> children = contentItem()->childItems();
    if (!children.isEmpty())
        children.constFirst()->setPosition(QPointF(frameWidth, frameWidth));
    const QSize framed = size + QSize(2 * frameWidth, 2 * frameWidth);
    // Unbounded first, so the new bounds never cross the old ones.
    setMinimumSize(QSize(0, 0));
    setMaximumSize(QSize((1 << 24) - 1, (1 << 24) - 1)); // Qt's largest window size
    resize(framed);
    setMinimumSize(framed);
    setMaximumSize(framed);
    // Grown while open (a question's text wrapped, a file added): still wholly on the screen.
    if (isVisible()) {
        const QPoint kept = keptWithin(QRect(position(), framed), roomBeside(transientParent())).topLeft();
        if (kept != position())
            setPosition(kept);
    }
}

void SheetWindow::present()
{
    followContent();
    if (m_owner && m_owner->window()) {
        QQuickWindow* parentWindow = m_owner->window();
        setTransientParent(parentWindow);
        // The hairline as it shows over the surface: the window itself has no alpha.
        const Palette& palette = ThemeScope::paletteFor(m_owner);
        const float alpha = palette.border.alphaF();
        const auto over = [alpha](float line, float surface) { return line * alpha + surface * (1 - alpha); };
        setColor(QColor::fromRgbF(over(palette.border.redF(), palette.surface.redF()),
                                  over(palette.border.greenF(), palette.surface.greenF()),
                                  over(palette.border.blueF(), palette.surface.blueF())));
        // At the level of the window it asks about: the quick-chat panel stays above other windows.
        const bool onTop = parentWindow->flags().testFlag(Qt::WindowStaysOnTopHint);
        if (flags().testFlag(Qt::WindowStaysOnTopHint) != onTop)
            setFlag(Qt::WindowStaysOnTopHint, onTop);
        setPosition(placement(parentWindow->geometry(), size(), roomBeside(parentWindow)).topLeft());
    }
    show();
    // Shown again, a window keeps its old place in the stack, which the window it asks about may have
    // been raised above since.
    raise();
    requestActivate();
}

bool SheetWindow::event(QEvent* event)
{
    if (event->type() == QEvent::Close && isOpen() && !hidingOnPurpose()) {
        const bool handled = QQuickWindow::event(event);
        dismiss(false); // the close has hidden it
        return handled;
    }
    return QQuickWindow::event(event);
}

} // namespace qm::ui
