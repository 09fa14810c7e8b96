#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QRawFont>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace qm::ui {

// The aurora: a grid of monospaced letters of "quillmere" where a cell shows its letter only inside one
// of four luminous sheets that sway with time and merge into one band towards the top, the brighter the
// further along the palette's ramp; each row's letters slide sideways at a speed of their own. Drawing is
// a pure function of the canvas size, the time and the palette, into a QImage.
namespace aurora {

struct Sheet {
    double center;  // fraction of the width
    double breadth; // fraction of the width
    double depth;   // peak brightness
    double phase;   // radians
};
inline constexpr std::array<Sheet, 4> sheets{{{0.1, 0.09, 0.72, 0.2},
                                              {0.4, 0.115, 0.92, 1.6},
                                              {0.72, 0.1, 1.0, 2.8},
                                              {1.04, 0.125, 0.8, 4.0}}};

// The shape of one sheet on one row.
struct Row {
    double center;
    double breadth;
    double depth;
};

inline constexpr char word[] = "quillmere";
inline constexpr int wordLength = 9;
inline constexpr int rampSize = 11;

// s^2 (3 - 2s) of v clamped to [0, 1].
double smoothStep(double v);
// The four sheets on the row whose top is at p (1 at the top edge, 0 at the bottom) at time t.
std::array<Row, 4> rowShape(double p, double t);
// (r + 2) * 2654435761 mod 2^32.
uint32_t rowHash(int row);
// Cells per second, 1.5 to 3.9.
double rowSpeed(uint32_t hash);
struct Slide {
    int64_t shift;   // whole cells, floor of the offset
    double fraction; // [0, 1)
};
// How far row r's letters have slid at time t (right for odd hashes, left for even ones).
Slide rowSlide(int row, double t);
// Brightness at x (fraction of the width): the brightest sheet there, at least 0.
double brightness(double x, const std::array<Row, 4>& rows);
// The same for many x on one row, with one exponential per x in place of four: the brightest sheet is
// the one with the largest log(depth) - e.
class RowBrightness {
public:
    explicit RowBrightness(const std::array<Row, 4>& rows);
    double at(double x) const;
    // log(at(x)), without the exponential.
    double logAt(double x) const;

private:
    std::array<Row, 4> m_rows;
    std::array<double, 4> m_logDepth;
};
// The fade towards the side edges at x: S(x / 0.08) * S((1 - x) / 0.12).
double edgeFade(double x);
// The ramp step of a cell at x with brightness i: 0 (empty) to 11.
int rampStep(double x, double intensity);
// Which letter of the word column c shows when its row has slid by `shift`.
int letterIndex(int64_t column, int64_t shift);

// Each channel of a premultiplied ARGB pixel times a / 255, rounded, two channels at a time. A of 255
// leaves the pixel as it is, 0 makes it 0.
inline uint32_t byteMul(uint32_t pixel, uint32_t a)
{
    uint32_t rb = (pixel & 0x00FF00FFu) * a;
    rb = ((rb + ((rb >> 8) & 0x00FF00FFu) + 0x00800080u) >> 8) & 0x00FF00FFu;
    uint32_t ag = ((pixel >> 8) & 0x00FF00FFu) * a;
    ag = (ag + ((ag >> 8) & 0x00FF00FFu) + 0x00800080u) & 0xFF00FF00u;
    return ag | rb;
}
// `pixel` laid over `under` (both premultiplied), with no branch: a transparent pixel leaves `under`
// as it is, and over nothing `pixel` is copied, by the arithmetic itself.
inline uint32_t sourceOver(uint32_t pixel, uint32_t under)
{
    return pixel + byteMul(under, 255 - (pixel >> 24));
}

} // namespace aurora

// The glyphs of the word in the monospaced font at the size a canvas asks for: cell size, and the
// glyph of each letter. Rebuilt only when the font size or the dark flag changes (the ramp follows the
// flag), never per frame.
class AuroraGlyphs {
public:
    // f = min(W / 60, H / 84); nothing happens when f <= 0 or nothing changed.
    void prepare(QSizeF canvas, bool dark);

    double cellWidth() const { return m_cellWidth; }
    double cellHeight() const { return m_cellHeight; }
    double fontSize() const { return m_fontSize; }
    std::optional<bool> dark() const { return m_dark; }
    // Bumped by every rebuild.
    int generation() const { return m_generation; }

    const QRawFont& font() const { return m_font; }
    quint32 glyph(int letter) const { return m_glyphs[size_t(letter)]; }
    double ascent() const { return m_ascent; }

private:
    double m_cellWidth = 0;
    double m_cellHeight = 0;
    double m_fontSize = 0;
    std::optional<bool> m_dark;
    int m_generation = 0;
    QRawFont m_font;
    std::array<quint32, aurora::wordLength> m_glyphs{};
    double m_ascent = 0;
};

// Draws aurora frames. Keeps what frames share: the glyphs and their coloured sprites, the mask for the
// canvas size and scratch images, so a frame allocates nothing.
class AuroraRenderer {
public:
    // The canvas of `canvas` logical pixels (the backdrop's laid-out size), inside a backdrop of
    // `nominal` size, at time t, into `target` (resized to canvas x ratio, premultiplied ARGB).
    void render(QImage& target, QSizeF canvas, QSizeF nominal, qreal ratio, double time,
                const std::array<QColor, 11>& ramp, bool dark);

    // The floor a frame is compared against: `source` through the same mask into `target`.
    void compositeOnly(QImage& target, const QImage& source, QSizeF canvas, QSizeF nominal, qreal ratio);

    const AuroraGlyphs& glyphs() const { return m_glyphs; }
    // How many cells the last frame lit.
    int litCells() const { return m_litCells; }
    // The parts of the last frame that can hold ink, in its device pixels, as whole blocks of
    // `inkBlock` pixels (cut at the frame's edges); the rest of the frame is transparent.
    const std::vector<QRect>& inked() const { return m_inked; }
    static constexpr int inkBlock = 32;

    // The mask's opacity (0-1) at a point of a canvas of `canvas` size inside a nominal backdrop
    // `nominalWidth` wide: a radial fade about the centre times a vertical fade.
    static double maskAt(QPointF point, QSizeF canvas, double nominalWidth);

private:
    const QImage& mask(QSize pixels, QSizeF canvas, QSizeF nominal, qreal ratio);
    // Rows [fromRow, toRow) of `letters` through the mask into `target`, over the dark themes' glow
    // when `glow` (the blurred coverage of those rows, `glowStride` bytes apart) is given.
    // `now` marks the blocks with ink in this frame (the rest is left transparent), `before` those
    // the target had ink in (null: the target holds anything); no `now`: the whole width is composed.
    struct Blocks {
        const uint8_t* now = nullptr;
        const uint8_t* before = nullptr;
        int columns = 0;
    };
    static void combine(QImage& target, const QImage& letters, const uchar* glow, int glowStride,
                        const QImage& mask, int fromRow, int toRow, const Blocks& blocks);
    // Rows of the frame the glow is made for at a time: small enough to stay in the cache.
    static constexpr int bandRows = 32;

    // A letter in one ramp colour, drawn once by the text engine at one of `phases` horizontal
    // sub-pixel offsets, cut to its ink, premultiplied, in device pixels; `origin` is where the glyph's
    // origin (on its baseline) lies in it. A frame copies these in place of drawing glyph by glyph.
    struct Sprite {
        std::vector<uint32_t> pixels;
        int width = 0;
        int height = 0;
        QPoint origin;
    };
    static constexpr int phases = 4;
    void prepareSprites(qreal ratio, const std::array<QColor, 11>& ramp);
    const Sprite& sprite(int step, int letter, int phase) const
    {
        return m_sprites[(size_t(step) * aurora::wordLength + size_t(letter)) * phases + size_t(phase)];
    }
    // Lays `sprite` with its top-left at `at` (device pixels) over the letters (whose pixels are
    // `bits`, rows `stride` bytes apart).
    void stamp(const Sprite& sprite, QPoint at, uchar* bits, qsizetype stride);
    // Marks the blocks `area` (device pixels) touches as inked.
    void markInk(QRect area, QSize pixels, int blockColumns);
    // Turns the marked blocks into the frame's inked rectangles.
    void collectInk(QSize pixels, int blockColumns, int blockRows);

    AuroraGlyphs m_glyphs;
    QImage m_letters;
    QImage m_shadow;
    QImage m_mask;
    QSizeF m_maskCanvas;
    QSizeF m_maskNominal;
    qreal m_maskRatio = 0;
    std::array<std::vector<int>, 11> m_runLetters;
    std::array<std::vector<QPointF>, 11> m_runPositions;
    // For each column, the log brightness from which a cell there shows ramp step k + 1 (k = 0 to 10).
    std::vector<std::array<double, aurora::rampSize>> m_columnSteps;
    std::vector<Sprite> m_sprites;
    int m_spriteGeneration = -1;
    qreal m_spriteRatio = 0;
    std::array<QRgb, aurora::rampSize> m_spriteRamp{};
    int m_litCells = 0;
    // Which blocks of the frame a letter (or its glow) reaches, row of blocks by row of blocks.
    std::vector<uint8_t> m_inkBlocks;
    // The same for the mask: blocks it leaves anything of.
    std::vector<uint8_t> m_maskBlocks;
    // Blocks with ink the mask shows, in this frame and in the one before.
    std::vector<uint8_t> m_frameBlocks;
    std::vector<uint8_t> m_shownBlocks;
    // The cache key of the last frame as this renderer left it (0: none).
    qint64 m_targetKey = 0;
    std::vector<QRect> m_inked;
};

} // namespace qm::ui
