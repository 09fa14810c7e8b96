#include "AuroraField.h"

#include "ShadowImage.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qm::ui {

namespace aurora {

double smoothStep(double v)
{
    const double s = std::min(std::max(v, 0.0), 1.0);
    return s * s * (3 - 2 * s);
}

std::array<Row, 4> rowShape(double p, double t)
{
    const double merge = smoothStep((p - 0.22) / 0.64);
    const double apart = 1 - merge;
    const double band = 0.72 - 0.46 * p + 0.045 * std::sin(8 * p - 0.18 * t);
    std::array<Row, 4> rows{};
    for (size_t i = 0; i < sheets.size(); ++i) {
        const Sheet& sheet = sheets[i];
        const double a = 0.22 * t + 12 * p + sheet.phase;
        rows[i].center = merge * band
                         + apart * (sheet.center - 0.32 * p + 0.065 * std::sin(a) + 0.018 * std::sin(2.1 * a - 0.12 * t));
        rows[i].breadth = 0.085 * merge + apart * sheet.breadth * (0.78 + 0.22 * std::cos(a));
        rows[i].depth = 1.12 * merge + apart * sheet.depth * (1.08 + 0.18 * std::sin(0.7 * a));
    }
    return rows;
}

uint32_t rowHash(int row)
{
    return uint32_t(int64_t(row) + 2) * 2654435761u;
}

double rowSpeed(uint32_t hash)
{
    return 1.5 + double((hash >> 8) % 25) / 10.0;
}

Slide rowSlide(int row, double t)
{
    const uint32_t hash = rowHash(row);
    const double speed = rowSpeed(hash);
    const double offset = hash % 2 == 1 ? t * speed : -t * speed;
    const double shift = std::floor(offset);
    return {int64_t(shift), offset - shift};
}

double brightness(double x, const std::array<Row, 4>& rows)
{
    double brightest = 0;
    for (const Row& row : rows) {
        const double d = (x - row.center) / row.breadth;
        // d^1.5 as d * sqrt(d): the same value, without pow's cost in a loop run for every cell.
        const double e = d >= 0 ? d * std::sqrt(d) : (d / 0.22) * (d / 0.22);
        brightest = std::max(brightest, row.depth * std::exp(-e));
    }
    return brightest;
}

RowBrightness::RowBrightness(const std::array<Row, 4>& rows)
    : m_rows(rows)
{
    for (size_t i = 0; i < rows.size(); ++i)
        m_logDepth[i] = rows[i].depth > 0 ? std::log(rows[i].depth) : -std::numeric_limits<double>::infinity();
}

double RowBrightness::at(double x) const
{
    return std::exp(logAt(x));
}

double RowBrightness::logAt(double x) const
{
    double brightest = -std::numeric_limits<double>::infinity();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const double d = (x - m_rows[i].center) / m_rows[i].breadth;
        const double e = d >= 0 ? d * std::sqrt(d) : (d / 0.22) * (d / 0.22);
        brightest = std::max(brightest, m_logDepth[i] - e);
    }
    return brightest;
}

double edgeFade(double x)
{
    return smoothStep(x / 0.08) * smoothStep((1 - x) / 0.12);
}

int rampStep(double x, double intensity)
{
    const double level = std::min(edgeFade(x) * intensity * 0.9, 1.0);
    // Halves round away from zero.
    return int(std::lround(level * rampSize));
}

int letterIndex(int64_t column, int64_t shift)
{
    return int(((column - shift) % wordLength + wordLength) % wordLength);
}

} // namespace aurora

void AuroraGlyphs::prepare(QSizeF canvas, bool dark)
{
    const double size = std::min(canvas.width() / 60.0, canvas.height() / 84.0);
    if (!(size > 0))
        return;
    if (size == m_fontSize && m_dark && *m_dark == dark)
        return;
    m_fontSize = size;
    m_dark = dark;
    ++m_generation;

    QFont base = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    base.setPixelSize(std::max(1, int(std::lround(size))));
    m_font = QRawFont::fromFont(base);
    m_font.setPixelSize(size);
    const QList<quint32> m = m_font.glyphIndexesForString(QStringLiteral("M"));
    const QList<QPointF> advance = m_font.advancesForGlyphIndexes(m);
    m_cellWidth = advance.isEmpty() ? 0 : advance.constFirst().x();
    m_cellHeight = size * 1.3;
    m_ascent = m_font.ascent();
    const QList<quint32> letters = m_font.glyphIndexesForString(QString::fromLatin1(aurora::word));
    for (int i = 0; i < aurora::wordLength; ++i)
        m_glyphs[size_t(i)] = i < letters.size() ? letters[i] : 0;
}

double AuroraRenderer::maskAt(QPointF point, QSizeF canvas, double nominalWidth)
{
    auto piecewise = [](double v, std::initializer_list<std::pair<double, double>> stops) {
        auto previous = *stops.begin();
        if (v <= previous.first)
            return previous.second;
        for (const auto& stop : stops) {
            if (v <= stop.first) {
                const double span = stop.first - previous.first;
                return span > 0 ? previous.second + (stop.second - previous.second) * (v - previous.first) / span
                                : stop.second;
            }
            previous = stop;
        }
        return previous.second;
    };
    const double radius = nominalWidth * 0.5;
    if (!(radius > 0) || !(canvas.height() > 0))
        return 0;
    const QPointF centre(canvas.width() / 2, canvas.height() / 2);
    const double distance = std::hypot(point.x() - centre.x(), point.y() - centre.y()) / radius;
    const double radial = piecewise(distance, {{0.0, 0.25}, {0.32, 1.0}, {0.64, 0.8}, {1.0, 0.0}});
    const double vertical = piecewise(point.y() / canvas.height(), {{0.0, 0.0}, {0.18, 1.0}, {0.82, 1.0}, {1.0, 0.0}});
    return radial * vertical;
}

const QImage& AuroraRenderer::mask(QSize pixels, QSizeF canvas, QSizeF nominal, qreal ratio)
{
    if (m_mask.size() == pixels && m_maskCanvas == canvas && m_maskNominal == nominal && m_maskRatio == ratio)
        return m_mask;
    m_mask = QImage(pixels, QImage::Format_Alpha8);
    for (int y = 0; y < pixels.height(); ++y) {
        uchar* line = m_mask.scanLine(y);
        for (int x = 0; x < pixels.width(); ++x) {
            const QPointF point((x + 0.5) / ratio, (y + 0.5) / ratio);
            line[x] = uchar(std::lround(255 * maskAt(point, canvas, nominal.width())));
        }
    }
    // Which blocks of ink the mask leaves anything of.
    const int blockColumns = (pixels.width() + inkBlock - 1) / inkBlock;
    const int blockRows = (pixels.height() + inkBlock - 1) / inkBlock;
    m_maskBlocks.assign(size_t(blockColumns) * size_t(blockRows), 0);
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar* line = m_mask.constScanLine(y);
        uint8_t* blocks = m_maskBlocks.data() + size_t(y / inkBlock) * size_t(blockColumns);
        for (int x = 0; x < pixels.width(); ++x)
            blocks[x / inkBlock] |= line[x] != 0 ? 1 : 0;
    }
    m_maskCanvas = canvas;
    m_maskNominal = nominal;
    m_maskRatio = ratio;
    return m_mask;
}

namespace {

// x * m / 255 for a channel x and a mask value m, rounded as byteMul does.
inline uint16_t fadeChannel(uint16_t x, uint16_t m)
{
    const uint16_t t = uint16_t(x * m);
    return uint16_t((t + (t >> 8) + 128) >> 8);
}

using aurora::byteMul;

inline uint16_t div255Narrow(uint16_t value)
{
    value = uint16_t(value + 128);
    return uint16_t((value + (value >> 8)) >> 8);
}

// One pixel of the dark themes' frame: the glow laid under the letters, then the mask. The same sums
// as combine, channel by channel in 16 bits and without branches (a glow or mask of 0 and a full mask
// come out of the arithmetic as they are), so the compiler can run it on many pixels at once.
inline uint32_t glowPixel(uint32_t pixel, uint16_t halo, uint16_t m)
{
    const uint16_t alpha = uint16_t((halo + 2) >> 2);
    const uint16_t behind = uint16_t(255 - (pixel >> 24));
    const uint16_t a = div255Narrow(uint16_t(alpha * behind));
    const uint16_t gb = div255Narrow(uint16_t(div255Narrow(uint16_t(59 * alpha)) * behind));
    const uint32_t alphaOut = fadeChannel(uint16_t((pixel >> 24) + a), m);
    const uint32_t red = fadeChannel(uint16_t(((pixel >> 16) & 0xFF) + a), m);
    const uint32_t green = fadeChannel(uint16_t(((pixel >> 8) & 0xFF) + gb), m);
    const uint32_t blue = fadeChannel(uint16_t((pixel & 0xFF) + gb), m);
    return (alphaOut << 24) | (red << 16) | (green << 8) | blue;
}

// A row of them, a block of pixels at a time: the many blocks with neither letters nor glow, or wholly
// masked out, are only cleared.
void glowRow(uint32_t* out, const uint32_t* source, const uchar* halo, const uchar* fade, int width)
{
    constexpr int block = 16;
    int x = 0;
    for (; x + block <= width; x += block) {
        uint32_t drawn = 0;
        uint32_t shown = 0;
        for (int k = 0; k < block; ++k) {
            drawn |= source[x + k] | halo[x + k];
            shown |= fade[x + k];
        }
        if (drawn == 0 || shown == 0) {
            std::fill_n(out + x, block, 0u);
            continue;
        }
        for (int k = 0; k < block; ++k)
            out[x + k] = glowPixel(source[x + k], halo[x + k], fade[x + k]);
    }
    for (; x < width; ++x)
        out[x] = glowPixel(source[x], halo[x], fade[x]);
}

// A row of the light themes' frame: the letters through the mask. Without branches (an empty pixel or
// mask comes out of the product as 0, a full mask leaves the pixel as it is), so the compiler runs it on
// many pixels at once: branching on the sparse letters cost more in mispredictions than it saved.
void plainRow(uint32_t* out, const uint32_t* source, const uchar* fade, int width)
{
    for (int x = 0; x < width; ++x)
        out[x] = byteMul(source[x], fade[x]);
}

} // namespace

void AuroraRenderer::combine(QImage& target, const QImage& letters, const uchar* glow, int glowStride,
                             const QImage& mask, int fromRow, int toRow, const Blocks& blocks)
{
    const int width = target.width();
    for (int y = fromRow; y < toRow; ++y) {
        const auto* source = reinterpret_cast<const uint32_t*>(letters.constScanLine(y));
        const uchar* fade = mask.constScanLine(y);
        auto* out = reinterpret_cast<uint32_t*>(target.scanLine(y));
        const uchar* halo = glow ? glow + size_t(y - fromRow) * size_t(glowStride) : nullptr;
        const auto compose = [out, source, fade, halo](int from, int to) {
            if (halo)
                glowRow(out + from, source + from, halo + from, fade + from, to - from);
            else
                plainRow(out + from, source + from, fade + from, to - from);
        };
        if (!blocks.now) {
            compose(0, width);
            continue;
        }
        // Blocks with ink are composed, blocks that had ink only in the frame before are cleared, and
        // the rest of the target is transparent already.
        const size_t start = size_t(y / inkBlock) * size_t(blocks.columns);
        const uint8_t* now = blocks.now + start;
        const uint8_t* before = blocks.before ? blocks.before + start : nullptr;
        enum class Work { none, clear, compose };
        const auto workAt = [now, before](int column) {
            return now[column] ? Work::compose : (!before || before[column]) ? Work::clear : Work::none;
        };
        for (int column = 0; column < blocks.columns;) {
            const Work work = workAt(column);
            const int first = column;
            while (column < blocks.columns && workAt(column) == work)
                ++column;
            const int from = first * inkBlock;
            const int to = std::min(column * inkBlock, width);
            if (work == Work::compose)
                compose(from, to);
            else if (work == Work::clear)
                std::fill(out + from, out + to, 0u);
        }
    }
}

void AuroraRenderer::prepareSprites(qreal ratio, const std::array<QColor, 11>& ramp)
{
    std::array<QRgb, aurora::rampSize> colours{};
    for (size_t i = 0; i < colours.size(); ++i)
        colours[i] = ramp[i].rgba();
    if (m_spriteGeneration == m_glyphs.generation() && m_spriteRatio == ratio && m_spriteRamp == colours)
        return;
    m_spriteGeneration = m_glyphs.generation();
    m_spriteRatio = ratio;
    m_spriteRamp = colours;
    m_sprites.assign(size_t(aurora::rampSize) * aurora::wordLength * phases, Sprite());
    QRawFont font = m_glyphs.font();
    font.setPixelSize(m_glyphs.fontSize() * ratio);
    for (int letter = 0; letter < aurora::wordLength; ++letter) {
        const quint32 glyph = m_glyphs.glyph(letter);
        const QRectF bounds = font.boundingRect(glyph);
        // Room on every side for anti-aliasing and the sub-pixel offset; cut to the ink below.
        const QPoint origin(2 - int(std::floor(bounds.left())), 2 - int(std::floor(bounds.top())));
        const QSize size(origin.x() + int(std::ceil(bounds.right())) + 3, origin.y() + int(std::ceil(bounds.bottom())) + 2);
        for (int phase = 0; phase < phases; ++phase) {
            QImage coverage(size, QImage::Format_Alpha8);
            coverage.fill(0);
            {
                QPainter painter(&coverage);
                QGlyphRun run;
                run.setRawFont(font);
                run.setGlyphIndexes({glyph});
                run.setPositions({QPointF(origin.x() + double(phase) / phases, origin.y())});
                painter.setPen(Qt::black);
                painter.drawGlyphRun(QPointF(0, 0), run);
            }
            QRect ink;
            for (int y = 0; y < size.height(); ++y) {
                for (int x = 0; x < size.width(); ++x) {
                    if (coverage.constScanLine(y)[x])
                        ink |= QRect(x, y, 1, 1);
                }
            }
            for (int step = 0; step < aurora::rampSize; ++step) {
                Sprite& made = m_sprites[(size_t(step) * aurora::wordLength + size_t(letter)) * phases + size_t(phase)];
                made.width = ink.width();
                made.height = ink.height();
                made.origin = origin - ink.topLeft();
                made.pixels.resize(size_t(ink.width()) * size_t(ink.height()));
                for (int y = 0; y < ink.height(); ++y) {
                    for (int x = 0; x < ink.width(); ++x)
                        made.pixels[size_t(y) * size_t(ink.width()) + size_t(x)] =
                            byteMul(colours[size_t(step)], coverage.constScanLine(ink.top() + y)[ink.left() + x]);
                }
            }
        }
    }
}

void AuroraRenderer::stamp(const Sprite& sprite, QPoint at, uchar* bits, qsizetype stride)
{
    // Clipped to the letter image.
    const int left = std::max(at.x(), 0);
    const int top = std::max(at.y(), 0);
    const int right = std::min(at.x() + sprite.width, m_letters.width());
    const int bottom = std::min(at.y() + sprite.height, m_letters.height());
    for (int y = top; y < bottom; ++y) {
        const uint32_t* source = sprite.pixels.data() + size_t(y - at.y()) * size_t(sprite.width) + (left - at.x());
        auto* out = reinterpret_cast<uint32_t*>(bits + y * stride) + left;
        // Source over, without branches: a transparent sprite pixel leaves what lies under it, and
        // over nothing the sprite's pixel is copied, both by the arithmetic itself.
        for (int x = 0; x < right - left; ++x)
            out[x] = aurora::sourceOver(source[x], out[x]);
    }
}

void AuroraRenderer::render(QImage& target, QSizeF canvas, QSizeF nominal, qreal ratio, double time,
                            const std::array<QColor, 11>& ramp, bool dark)
{
    const QSize pixels(int(std::ceil(canvas.width() * ratio)), int(std::ceil(canvas.height() * ratio)));
    m_litCells = 0;
    m_inked.clear();
    if (pixels.isEmpty()) {
        target = QImage();
        return;
    }
    // Whether the target still holds this renderer's last frame untouched: then only the blocks with
    // ink in it or in this frame need writing.
    const bool targetKept = m_targetKey != 0 && target.cacheKey() == m_targetKey && target.size() == pixels
                            && target.format() == QImage::Format_ARGB32_Premultiplied;
    m_targetKey = 0;
    if (target.size() != pixels || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);

    m_glyphs.prepare(canvas, dark);
    const double cw = m_glyphs.cellWidth();
    const double ch = m_glyphs.cellHeight();
    const double width = canvas.width();
    const double height = canvas.height();
    if (!(cw > 0) || !(ch > 0) || !(height > 0)) {
        target.fill(0);
        return;
    }
    const int blockColumns = (pixels.width() + inkBlock - 1) / inkBlock;
    const int blockRows = (pixels.height() + inkBlock - 1) / inkBlock;
    const size_t blockCount = size_t(blockColumns) * size_t(blockRows);
    // The letters of the last frame lie only in its ink blocks: clearing those clears them all.
    if (m_letters.size() == pixels && m_inkBlocks.size() == blockCount) {
        for (int row = 0; row < blockRows; ++row) {
            for (int column = 0; column < blockColumns; ++column) {
                if (!m_inkBlocks[size_t(row) * size_t(blockColumns) + size_t(column)])
                    continue;
                const int left = column * inkBlock;
                const int right = std::min(left + inkBlock, pixels.width());
                for (int y = row * inkBlock; y < std::min((row + 1) * inkBlock, pixels.height()); ++y) {
                    auto* line = reinterpret_cast<uint32_t*>(m_letters.scanLine(y));
                    std::fill(line + left, line + right, 0u);
                }
            }
        }
    } else {
        if (m_letters.size() != pixels)
            m_letters = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_letters.fill(0);
    }
    m_letters.setDevicePixelRatio(ratio);
    m_inkBlocks.assign(blockCount, 0);

    for (auto& letters : m_runLetters)
        letters.clear();
    for (auto& positions : m_runPositions)
        positions.clear();
    const int columns = int(std::ceil(width / cw));
    const int rows = int(std::ceil(height / ch));
    // A column's edge fade is the same on every row, and so is the brightness each ramp step needs
    // there: a cell's step is found by comparing its log brightness, with no exponential per cell.
    // The step is round(min(fade * I * 0.9, 1) * 11), so it is k or more once fade * I * 9.9 >= k - 0.5.
    m_columnSteps.resize(size_t(columns));
    for (int c = 0; c < columns; ++c) {
        const double fade = aurora::edgeFade(c * cw / width);
        for (int k = 1; k <= aurora::rampSize; ++k)
            m_columnSteps[size_t(c)][size_t(k - 1)] = fade > 0 ? std::log((k - 0.5) / (aurora::rampSize * 0.9 * fade))
                                                               : std::numeric_limits<double>::infinity();
    }
    for (int r = -1; r < rows; ++r) {
        const double y = ch * r;
        const double p = 1 - y / height;
        const aurora::RowBrightness sheets(aurora::rowShape(p, time));
        const aurora::Slide slide = aurora::rowSlide(r, time);
        for (int c = 0; c < columns; ++c) {
            const std::array<double, aurora::rampSize>& steps = m_columnSteps[size_t(c)];
            if (std::isinf(steps[0]))
                continue;
            const double light = sheets.logAt(c * cw / width);
            int step = 0;
            while (step < aurora::rampSize && light >= steps[size_t(step)])
                ++step;
            if (step < 1)
                continue;
            const size_t run = size_t(step - 1);
            m_runLetters[run].push_back(aurora::letterIndex(c, slide.shift));
            m_runPositions[run].emplace_back(cw * c + cw * slide.fraction, y + m_glyphs.ascent());
            ++m_litCells;
        }
    }
    // Dimmer runs first, so a brighter letter lies over a dimmer one where they meet.
    prepareSprites(ratio, ramp);
    uchar* letterBits = m_letters.bits();
    const qsizetype letterStride = m_letters.bytesPerLine();
    // The dark themes' glow reaches this far past a letter's ink.
    const qreal radius = 2 * ratio;
    const int reach = dark ? blurReach(radius) : 0;
    for (size_t run = 0; run < m_runLetters.size(); ++run) {
        const std::vector<int>& letters = m_runLetters[run];
        const std::vector<QPointF>& positions = m_runPositions[run];
        for (size_t i = 0; i < letters.size(); ++i) {
            const double x = positions[i].x() * ratio;
            const int left = int(std::floor(x));
            const int phase = std::min(phases - 1, int((x - left) * phases));
            const Sprite& drawn = sprite(int(run), letters[i], phase);
            const QPoint at = QPoint(left, int(std::lround(positions[i].y() * ratio))) - drawn.origin;
            stamp(drawn, at, letterBits, letterStride);
            markInk(QRect(at, QSize(drawn.width, drawn.height)).adjusted(-reach, -reach, reach, reach), pixels,
                    blockColumns);
        }
    }
    const QImage& fade = mask(pixels, canvas, nominal, ratio);
    std::swap(m_shownBlocks, m_frameBlocks);
    collectInk(pixels, blockColumns, blockRows);
    const Blocks blocks{m_frameBlocks.data(),
                        targetKept && m_shownBlocks.size() == blockCount ? m_shownBlocks.data() : nullptr, blockColumns};

    if (!dark) {
        combine(target, m_letters, nullptr, 0, fade, 0, pixels.height(), blocks);
        m_targetKey = target.cacheKey();
        return;
    }
    // The dark themes' glow is the letters' coverage blurred. A band of rows at a time, with the rows
    // the blur reaches above and below it: the band's letters are still in the cache when they are
    // composited, so the frame reads the whole letter image only once more than the floor does.
    const int pixelWidth = pixels.width();
    const int pixelHeight = pixels.height();
    const int bandHeight = std::min(pixelHeight, bandRows + 2 * reach);
    if (m_shadow.width() != pixelWidth || m_shadow.height() < bandHeight)
        m_shadow = QImage(pixelWidth, bandHeight, QImage::Format_Alpha8);
    const int stride = int(m_shadow.bytesPerLine());
    static_assert(bandRows == inkBlock, "a band is a row of ink blocks");
    for (int top = 0; top < pixelHeight; top += bandRows) {
        const int bottom = std::min(pixelHeight, top + bandRows);
        const int from = std::max(0, top - reach);
        const int to = std::min(pixelHeight, bottom + reach);
        // A band with no ink has no glow either (the ink blocks take in the glow's reach): it is only
        // cleared where the frame before had ink.
        const uint8_t* bandBlocks = m_frameBlocks.data() + size_t(top / inkBlock) * size_t(blockColumns);
        if (std::find(bandBlocks, bandBlocks + blockColumns, uint8_t(1)) == bandBlocks + blockColumns) {
            combine(target, m_letters, nullptr, 0, fade, top, bottom, blocks);
            continue;
        }
        for (int y = from; y < to; ++y) {
            const auto* source = reinterpret_cast<const uint32_t*>(m_letters.constScanLine(y));
            uchar* alpha = m_shadow.scanLine(y - from);
            for (int x = 0; x < pixelWidth; ++x)
                alpha[x] = uchar(source[x] >> 24);
        }
        blurAlpha(m_shadow.bits(), pixelWidth, to - from, stride, radius);
        combine(target, m_letters, m_shadow.constBits() + size_t(top - from) * size_t(stride), stride, fade, top, bottom,
                blocks);
    }
    m_targetKey = target.cacheKey();
}

void AuroraRenderer::markInk(QRect area, QSize pixels, int blockColumns)
{
    area &= QRect(QPoint(0, 0), pixels);
    if (area.isEmpty())
        return;
    for (int row = area.top() / inkBlock; row <= area.bottom() / inkBlock; ++row) {
        uint8_t* blocks = m_inkBlocks.data() + size_t(row) * size_t(blockColumns);
        std::fill(blocks + area.left() / inkBlock, blocks + area.right() / inkBlock + 1, uint8_t(1));
    }
}

void AuroraRenderer::collectInk(QSize pixels, int blockColumns, int blockRows)
{
    m_frameBlocks.assign(m_inkBlocks.size(), 0);
    for (size_t i = 0; i < m_inkBlocks.size(); ++i)
        m_frameBlocks[i] = m_inkBlocks[i] & m_maskBlocks[i];
    // A rectangle per run of marked blocks the mask shows on a row of blocks: few enough to draw at once.
    for (int row = 0; row < blockRows; ++row) {
        const uint8_t* blocks = m_frameBlocks.data() + size_t(row) * size_t(blockColumns);
        const auto inked = [&](int column) { return blocks[column] != 0; };
        for (int column = 0; column < blockColumns;) {
            if (!inked(column)) {
                ++column;
                continue;
            }
            const int first = column;
            while (column < blockColumns && inked(column))
                ++column;
            m_inked.push_back(QRect(QPoint(first * inkBlock, row * inkBlock),
                                    QPoint(std::min(column * inkBlock, pixels.width()) - 1,
                                           std::min((row + 1) * inkBlock, pixels.height()) - 1)));
        }
    }
}

void AuroraRenderer::compositeOnly(QImage& target, const QImage& source, QSizeF canvas, QSizeF nominal, qreal ratio)
{
    const QSize pixels(int(std::ceil(canvas.width() * ratio)), int(std::ceil(canvas.height() * ratio)));
    if (pixels.isEmpty() || source.size() != pixels)
        return;
    if (target.size() != pixels || target.format() != QImage::Format_ARGB32_Premultiplied)
        target = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    combine(target, source, nullptr, 0, mask(pixels, canvas, nominal, ratio), 0, pixels.height(), Blocks{});
}

} // namespace qm::ui
