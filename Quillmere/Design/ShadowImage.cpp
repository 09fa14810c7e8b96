#include "ShadowImage.h"

#include <QPainter>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <memory>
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

// The same for the narrow boxes, in 16-bit lanes the compiler can vectorise: round(sum / width) is
// floor((sum + width / 2) / width), which for the sums of at most seven bytes is exactly the high half
// of (sum + width / 2) * ceil(65536 / width).
struct NarrowDivisor {
    explicit NarrowDivisor(int width)
        : bias(uint16_t(width / 2))
        , multiplier(uint16_t((65536 + width - 1) / width))
    {
    }
    uchar operator()(uint16_t sum) const { return uchar((uint32_t(uint16_t(sum + bias)) * multiplier) >> 16); }
    uint16_t bias;
    uint16_t multiplier;
};

// One horizontal box blur of half-width `half` along a row of `count` samples; edges read as 0.
template <int Half>
void boxRowFixed(const uchar* source, uchar* target, int count)
{
    const NarrowDivisor divide(2 * Half + 1);
    auto at = [&](int i) { return i >= 0 && i < count ? uint16_t(source[i]) : uint16_t(0); };
    auto edge = [&](int i) {
        uint16_t sum = 0;
        for (int k = -Half; k <= Half; ++k)
            sum = uint16_t(sum + at(i + k));
        target[i] = divide(sum);
    };
    for (int i = 0; i < std::min(Half, count); ++i)
        edge(i);
    // The taps are known at compile time, so the compiler unrolls them and vectorises the row.
    for (int i = Half; i < count - Half; ++i) {
        uint16_t sum = 0;
        for (int k = -Half; k <= Half; ++k)
            sum = uint16_t(sum + source[i + k]);
        target[i] = divide(sum);
    }
    for (int i = std::max(Half, count - Half); i < count; ++i)
        edge(i);
}

void boxRow(const uchar* source, uchar* target, int count, int half)
{
    switch (half) {
    case 1: return boxRowFixed<1>(source, target, count);
    case 2: return boxRowFixed<2>(source, target, count);
    case 3: return boxRowFixed<3>(source, target, count);
    default: break;
    }
    const BoxDivisor divide(2 * half + 1);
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

// The vertical box blur of a narrow box: each output row sums the 2 * Half + 1 rows around it (rows
// beyond the image read as 0), a whole row at a time so memory is read in order.
template <int Half>
void boxColumnsFixed(const uchar* source, uchar* target, int width, int height, int stride)
{
    const NarrowDivisor divide(2 * Half + 1);
    for (int y = 0; y < height; ++y) {
        std::array<const uchar*, 2 * Half + 1> rows{};
        for (int k = -Half; k <= Half; ++k) {
            const int row = y + k;
            rows[size_t(k + Half)] = row >= 0 && row < height ? source + size_t(row) * size_t(stride) : nullptr;
        }
        uchar* out = target + size_t(y) * size_t(stride);
        if (std::all_of(rows.begin(), rows.end(), [](const uchar* row) { return row != nullptr; })) {
            for (int x = 0; x < width; ++x) {
                uint16_t sum = 0;
                for (int k = 0; k < 2 * Half + 1; ++k)
                    sum = uint16_t(sum + rows[size_t(k)][x]);
                out[x] = divide(sum);
            }
            continue;
        }
        for (int x = 0; x < width; ++x) {
            uint16_t sum = 0;
            for (const uchar* row : rows)
                sum = uint16_t(sum + (row ? row[x] : 0));
            out[x] = divide(sum);
        }
    }
}

// The vertical box blur, a whole row at a time with one running sum per column, so memory is read in
// order (a column at a time would touch a new cache line for every pixel).
void boxColumns(const uchar* source, uchar* target, int width, int height, int stride, int half,
                std::vector<uint32_t>& sums)
{
    switch (half) {
    case 1: return boxColumnsFixed<1>(source, target, width, height, stride);
    case 2: return boxColumnsFixed<2>(source, target, width, height, stride);
    case 3: return boxColumnsFixed<3>(source, target, width, height, stride);
    default: break;
    }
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

void blurAlpha(uchar* pixels, int width, int height, int stride, qreal radius)
{
    if (!pixels || width <= 0 || height <= 0 || !(radius > 0))
        return;
    // Every byte is written by the horizontal pass before the vertical one reads it.
    const auto scratch = std::make_unique_for_overwrite<uchar[]>(size_t(stride) * size_t(height));
    std::vector<uint32_t> sums;
    for (int box : boxWidths(radius / 2.0)) {
        const int half = (box - 1) / 2;
        if (half <= 0)
            continue;
        for (int y = 0; y < height; ++y)
            boxRow(pixels + size_t(y) * size_t(stride), scratch.get() + size_t(y) * size_t(stride), width, half);
        boxColumns(scratch.get(), pixels, width, height, stride, half, sums);
    }
}

void blurAlpha(QImage& alpha, qreal radius)
{
    if (alpha.isNull() || !(radius > 0))
        return;
    Q_ASSERT(alpha.format() == QImage::Format_Alpha8);
    blurAlpha(alpha.bits(), alpha.width(), alpha.height(), int(alpha.bytesPerLine()), radius);
}

int blurReach(qreal radius)
{
    if (!(radius > 0))
        return 0;
    int reach = 0;
    for (int box : boxWidths(radius / 2.0))
        reach += (box - 1) / 2;
    return reach;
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
