#include "SheetWindow.h"

#include "Palette.h"
#include "ThemeScope.h"

#include <QQuickItem>

namespace qm::ui {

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
        const QRect frame = parentWindow->geometry();
        setPosition(frame.center() - QPoint(width() / 2, height() / 2));
    }
    show();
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
