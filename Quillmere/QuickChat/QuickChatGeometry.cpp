#include "QuickChatGeometry.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace qm::ui::QuickChatGeometry {

int height(bool expanded, double editorHeight, bool hasAttachments)
{
    if (expanded)
        return expandedHeight;
    // A height that is no number (or absurd) counts as the base height; the editor caps itself at 200.
    const double growth = std::isfinite(editorHeight) ? std::clamp(editorHeight - editorBaseHeight, 0.0, 10000.0) : 0.0;
    return compactHeight + int(std::lround(growth)) + (hasAttachments ? attachmentAllowance : 0);
}

QRect resized(const QRect& frame, bool expanded, double editorHeight, bool hasAttachments)
{
    return {frame.x(), frame.y(), width, height(expanded, editorHeight, hasAttachments)};
}

Fitted clamp(const QRect& frame, const QRect& visible, bool expanded)
{
    const int minimumWidth = std::min(expanded ? expandedMinimum : width, visible.width());
    const int minimumHeight = std::min(expanded ? expandedMinimum : compactHeight, visible.height());
    const int w = std::min(frame.width(), visible.width());
    const int h = std::min(frame.height(), visible.height());
    const int x = std::max(visible.x(), std::min(visible.x() + visible.width() - w, frame.x()));
    const int y = std::max(visible.y(), std::min(visible.y() + visible.height() - h, frame.y()));
    return {QRect(x, y, w, h), QSize(minimumWidth, minimumHeight), visible.size()};
}

QString positionText(const QRect& frame)
{
    return QStringLiteral("{%1, %2}").arg(frame.x()).arg(frame.y() + frame.height());
}

std::optional<QPoint> parsePosition(const QString& text)
{
    // Two numbers, as written above; whatever else the stored string holds counts as no position.
    static const QRegularExpression point(QStringLiteral(R"(^\s*\{?\s*(-?\d{1,7})\s*,\s*(-?\d{1,7})\s*\}?\s*$)"));
    if (text.size() > 64)
        return std::nullopt;
    const auto match = point.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return QPoint(match.captured(1).toInt(), match.captured(2).toInt());
}

std::optional<QPoint> restoredTopLeft(const QString& text, const QList<QRect>& visibleAreas, int height)
{
    const auto corner = parsePosition(text);
    if (!corner)
        return std::nullopt;
    for (const QRect& area : visibleAreas) {
        // The lower-left corner is the point just below the panel's last row, so an area's bottom
        // edge counts as inside it.
        if (corner->x() >= area.x() && corner->x() < area.x() + area.width() && corner->y() >= area.y()
            && corner->y() <= area.y() + area.height())
            return QPoint(corner->x(), corner->y() - height);
    }
    return std::nullopt;
}

} // namespace qm::ui::QuickChatGeometry
