#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>

namespace qm::ui {

// Where the quick-chat panel sits and how large it is, in screen coordinates (y grows downwards).
// Plain rules, so they are tested as tables without a window.
namespace QuickChatGeometry {

inline constexpr int width = 470;
// The compact panel with the editor at its base height and nothing attached; also its minimum.
inline constexpr int compactHeight = 180;
// The editor's base height: growth beyond it adds to the compact height.
inline constexpr int editorBaseHeight = 44;
// Extra compact height while files wait to be sent.
inline constexpr int attachmentAllowance = 60;
inline constexpr int expandedHeight = 640;
// Minimum width and height of the expanded panel, which the user may resize.
inline constexpr int expandedMinimum = 400;

int height(bool expanded, double editorHeight, bool hasAttachments);

// The frame the panel gets on every resize: 470 wide, the height above, the top edge kept.
QRect resized(const QRect& frame, bool expanded, double editorHeight, bool hasAttachments);

struct Fitted {
    QRect frame;
    QSize minimum;
    QSize maximum;
};
// Fits `frame` into the screen's visible area: no larger than it, moved inside it; the minimum
// size shrinks with a screen smaller than it.
Fitted clamp(const QRect& frame, const QRect& visible, bool expanded);

// The stored position is the panel's lower-left corner, written as "{x, y}".
QString positionText(const QRect& frame);
std::optional<QPoint> parsePosition(const QString& text);
// The top-left corner for a panel `height` high whose lower-left corner was stored as `text`, when
// that corner lies on one of the screens' visible areas; none leaves the panel centred.
std::optional<QPoint> restoredTopLeft(const QString& text, const QList<QRect>& visibleAreas, int height);

} // namespace QuickChatGeometry

} // namespace qm::ui
