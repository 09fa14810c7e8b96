#include "ShadowImage.h"

#include <QPainter>

#include <array>
#include <cmath>
#include <vector>

namespace qm::ui {

namespace {

// Widths of three box blurs whose sequence approximates a Gaussian of deviation sigma.
std::array<int, 3> boxWidths(double sigma)
{
    constexpr int passes = 3;
    const double ideal = std::sqrt(12.0 * sigma * sigma / passes + 1.0);
    int lower = int(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const double m = (12.0 * sigma * sigma - passes * lower * lower - 4.0 * passes * lower - 3.0 * passes)
                     / (-4.0 * lower - 4.0);
    const int lowerCount = int(std::lround(m));
    std::array<int, 3> widths{};
    for (int i = 0; i < passes; ++i)
        widths[size_t(i)] = i < lowerCount ? lower : upper;
    return widths;
}

// One box blur of half-width `half` along a line of `count` samples `stride` apart; edges read as 0.
void boxLine(const uchar* source, uchar* target, int count, int stride, int half)
{
    if (half <= 0) {
        for (int i = 0; i < count; ++i)
            target[i * stride] = source[i * stride];
        return;
    }
    const int width = 2 * half + 1;
    int sum = 0;
    for (int i = 0; i <= half && i < count; ++i)
        sum += source[i * stride];
    for (int i = 0; i < count; ++i) {
        target[i * stride] = uchar((sum + width / 2) / width);
        const int entering = i + half + 1;
        const int leaving = i - half;
        if (entering < count)
            sum += source[entering * stride];
        if (leaving >= 0)
            sum -= source[leaving * stride];
    }
}

} // namespace

void blurAlpha(QImage& alpha, qreal radius)
{
    if (alpha.isNull() || !(radius > 0))
        return;
    Q_ASSERT(alpha.format() == QImage::Format_Alpha8);
    const int width = alpha.width();
    const int height = alpha.height();
    const int stride = int(alpha.bytesPerLine());
    std::vector<uchar> scratch(size_t(stride) * size_t(height));
    for (int box : boxWidths(radius / 2.0)) {
        const int half = (box - 1) / 2;
        uchar* pixels = alpha.bits();
        for (int y = 0; y < height; ++y)
            boxLine(pixels + y * stride, scratch.data() + y * stride, width, 1, half);
        for (int x = 0; x < width; ++x)
            boxLine(scratch.data() + x, pixels + x, height, stride, half);
    }
}

QImage shadowImage(const QPainterPath& shape, QSize size, qreal radius, const QColor& color)
{
    if (size.isEmpty())
        return {};
    QImage alpha(size, QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(shape, Qt::black);
    }
    blurAlpha(alpha, radius);
    QImage tinted(size, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    QPainter painter(&tinted);
    painter.drawImage(0, 0, alpha);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(tinted.rect(), color);
    return tinted;
}

} // namespace qm::ui
