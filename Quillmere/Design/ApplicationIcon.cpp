/*
 * Draws the icon in two forms from one set of measures: as pixels with QPainter and as SVG text.
 * Both take the mark's outline from markPath, so they share one shape, and icon() uses the pixel
 * form when the icon theme has none. The measures belong to a 128-unit square, which the pixel
 * form scales to the size asked for.
 */
#include "ApplicationIcon.h"

#include "QuillmereMark.h"

#include <QPainter>
#include <QPainterPath>

namespace qm::ui {

namespace {

// In a 128-unit square: the background's inset and corner radius, and the square the mark fills.
constexpr double design = 128;
constexpr double inset = 8;
constexpr double radius = 26;
constexpr double markInset = 18;
const QColor background(0xB0, 0x16, 0x1C);

// Scales the square the mark is fitted into: at scale 0.5 that is a square of side 46 placed at
// (9, 9).
QPainterPath markPath(double scale)
{
    QPainterPath mark = QuillmereMark::path(
        QRectF(markInset * scale, markInset * scale, (design - 2 * markInset) * scale, (design - 2 * markInset) * scale));
    // With winding fill, overlapping parts that run the same way stay solid. It is also SVG's
    // default fill rule, so the text from svg() needs no attribute for it.
    mark.setFillRule(Qt::WindingFill);
    return mark;
}

QString number(double value) { return QString::number(value, 'f', 2); }

} // namespace

QImage ApplicationIcon::image(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, and the corners outside the rounded square are
    // never painted.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = size / design;
    QPainterPath square;
    square.addRoundedRect(QRectF(inset, inset, design - 2 * inset, design - 2 * inset), radius, radius);
    painter.scale(scale, scale);
    painter.fillPath(square, background);
    // The mark's path is already in pixels; under the painter's scale it would be scaled twice.
    painter.resetTransform();
    painter.fillPath(markPath(scale), Qt::white);
    return image;
}

QByteArray ApplicationIcon::svg()
{
    QString data;
    const QPainterPath mark = markPath(1);
    for (int i = 0; i < mark.elementCount(); ++i) {
        const QPainterPath::Element element = mark.elementAt(i);
        if (element.isMoveTo()) {
            data += QStringLiteral("M%1 %2").arg(number(element.x), number(element.y));
        } else if (element.isLineTo()) {
            data += QStringLiteral("L%1 %2").arg(number(element.x), number(element.y));
        } else if (element.isCurveTo() && i + 2 < mark.elementCount()) {
            const QPainterPath::Element second = mark.elementAt(i + 1);
            const QPainterPath::Element end = mark.elementAt(i + 2);
            data += QStringLiteral("C%1 %2 %3 %4 %5 %6")
                        .arg(number(element.x), number(element.y), number(second.x), number(second.y),
                             number(end.x), number(end.y));
            // A cubic takes three elements, the first being its first control point. Skipping two
            // here and one in the loop header lands on the next segment.
            i += 2;
        }
    }
    data += QLatin1Char('Z');
    const QString text =
        QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"128\" height=\"128\" viewBox=\"0 0 128 128\">\n"
                       "  <rect x=\"%1\" y=\"%1\" width=\"%2\" height=\"%2\" rx=\"%3\" fill=\"%4\"/>\n"
                       "  <path d=\"%5\" fill=\"#ffffff\"/>\n"
                       "</svg>\n")
            .arg(number(inset), number(design - 2 * inset), number(radius), background.name(), data);
    return text.toUtf8();
}

QIcon ApplicationIcon::icon()
{
    // Drawn only where no theme has it, and only at the sizes a window manager shows: every size a
    // window's icon holds travels to the X server with each window (512 pixels alone are a megabyte).
    if (QIcon::hasThemeIcon(QString(name)))
        return QIcon::fromTheme(QString(name));
    QIcon drawn;
    for (const int size : {16, 24, 32, 48, 64, 128})
        drawn.addPixmap(QPixmap::fromImage(image(size)));
    return drawn;
}

} // namespace qm::ui
