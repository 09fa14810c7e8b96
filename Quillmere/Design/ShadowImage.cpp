#include "ShadowImage.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cstdint>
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

// Division by the box width as a multiplication: round(sum / width) for every sum a box can hold.
struct BoxDivisor {
    explicit BoxDivisor(int width)
        : reciprocal((uint32_t(1) << 23) / uint32_t(width) + 1)
    {
    }
    uchar operator()(uint32_t sum) const
    {
        return uchar(std::min<uint32_t>((sum * reciprocal + (uint32_t(1) << 22)) >> 23, 255));
    }
    uint32_t reciprocal;
};

// One horizontal box blur of half-width `half` along a row of `count` samples; edges read as 0.
void boxRow(const uchar* source, uchar* target, int count, int half)
{
    const BoxDivisor divide(2 * half + 1);
    if (half <= 2 && count > 2 * half) {
        // Narrow boxes (small radii, the common case): a sum per pixel with no running state, which the
        // compiler can vectorise.
        auto at = [&](int i) { return i >= 0 && i < count ? uint32_t(source[i]) : 0u; };
        for (int i = 0; i < half; ++i) {
            uint32_t sum = 0;
            for (int k = -half; k <= half; ++k)
                sum += at(i + k);
            target[i] = divide(sum);
        }
        for (int i = half; i < count - half; ++i) {
            uint32_t sum = 0;
            for (int k = -half; k <= half; ++k)
                sum += source[i + k];
            target[i] = divide(sum);
        }
        for (int i = std::max(half, count - half); i < count; ++i) {
            uint32_t sum = 0;
            for (int k = -half; k <= half; ++k)
                sum += at(i + k);
            target[i] = divide(sum);
        }
        return;
    }
    uint32_t sum = 0;
    for (int i = 0; i <= half && i < count; ++i)
        sum += source[i];
    for (int i = 0; i < count; ++i) {
        target[i] = divide(sum);
        const int entering = i + half + 1;
        const int leaving = i - half;
        if (entering < count)
            sum += source[entering];
        if (leaving >= 0)
            sum -= source[leaving];
    }
}

// The vertical box blur, a whole row at a time with one running sum per column, so memory is read in
// order (a column at a time would touch a new cache line for every pixel).
void boxColumns(const uchar* source, uchar* target, int width, int height, int stride, int half,
                std::vector<uint32_t>& sums)
{
    const BoxDivisor divide(2 * half + 1);
    sums.assign(size_t(width), 0);
    for (int y = 0; y <= half && y < height; ++y) {
        const uchar* row = source + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x)
            sums[size_t(x)] += row[x];
    }
    for (int y = 0; y < height; ++y) {
        uchar* out = target + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x)
            out[x] = divide(sums[size_t(x)]);
        const int entering = y + half + 1;
        const int leaving = y - half;
        if (entering < height) {
            const uchar* row = source + size_t(entering) * size_t(stride);
            for (int x = 0; x < width; ++x)
                sums[size_t(x)] += row[x];
        }
        if (leaving >= 0) {
            const uchar* row = source + size_t(leaving) * size_t(stride);
            for (int x = 0; x < width; ++x)
                sums[size_t(x)] -= row[x];
        }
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
    std::vector<uint32_t> sums;
    for (int box : boxWidths(radius / 2.0)) {
        const int half = (box - 1) / 2;
        if (half <= 0)
            continue;
        uchar* pixels = alpha.bits();
        for (int y = 0; y < height; ++y)
            boxRow(pixels + size_t(y) * size_t(stride), scratch.data() + size_t(y) * size_t(stride), width, half);
        boxColumns(scratch.data(), pixels, width, height, stride, half, sums);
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
