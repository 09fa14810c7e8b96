#pragma once

#include "Quillmere/Design/AppTheme.h"

#include <QByteArray>
#include <QFont>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariantMap>

#include <memory>

namespace qm::test {

// Prepares the process for the application's QML once (style, modules, software rendering, so pixels
// do not depend on the machine's graphics). Call from initTestCase().
void setUpQuickTests();

// One window holding one QML item, for looking at a view: build it from QML text (the imports of the
// design system are added), show it, interact with it, grab it.
class QuickScene {
public:
    // `properties` sets the root's required properties.
    explicit QuickScene(const QByteArray& qml, ui::AppTheme::Value theme = ui::AppTheme::Light,
                        QSize size = QSize(320, 120), const QVariantMap& properties = {});
    ~QuickScene();

    QQuickWindow* window() const { return m_window.get(); }
    QQuickItem* root() const { return m_root; }
    QQmlEngine& engine() { return m_engine; }
    // The item with this objectName (fails the test when there is none).
    QQuickItem* item(const char* objectName) const;
    QObject* object(const char* objectName) const;

    void setTheme(ui::AppTheme::Value theme);
    // Shows the window and waits until it is exposed.
    bool show();
    QImage grab();
    // Grabs and, when QM_SCREENSHOT_DIR is set, also writes <control>-<theme>-<state>.png there.
    QImage grab(const QString& control, const QString& state);
    // Grabs another window of the scene (a popover) the same way.
    QImage grab(QQuickWindow* window, const QString& control, const QString& state);

private:
    QImage grabRendered(QQuickWindow* window);

    QQmlEngine m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QQuickItem* m_root = nullptr;
    ui::AppTheme::Value m_theme = ui::AppTheme::Light;
    QString m_themeName;
};

// The item named `objectName` among `root` and its visual descendants (list delegates have no QObject
// parent, so findChild misses them), or nullptr.
QQuickItem* findItem(QQuickItem* root, const QString& objectName);

// The application's confirmation window that is showing (an AlertDialog's sheet), or nullptr.
QQuickWindow* shownSheet();

// Turns the mouse wheel `notches` notches up at `at` (scene coordinates) of `window`, the pointer moved
// there first, one notch at a time and each later than the last, as a mouse wheel sends them.
void wheelUp(QQuickWindow* window, QPointF at, int notches);

// Waits until `window` holds the keyboard itself, with an item in it to take the keys, as a person
// waits for a window before typing into it. (A window with a parent counts as active whenever its
// parent is, so QWindow::isActive cannot tell.)
[[nodiscard]] bool waitForKeyboard(QQuickWindow* window, int timeoutMs = 10000);

// Moves the pointer onto `point`, coming from outside it, so the items there see it arrive.
void hover(QWindow* window, QPoint point);

// Types `text` into the window's focused item, one key at a time.
void typeText(QWindow* window, const QString& text);

// Pixel facts.
QColor pixel(const QImage& image, QPointF at);
// The colour a translucent colour gives when drawn over an opaque one.
QColor over(const QColor& top, const QColor& bottom);
// Whether two colours agree within `tolerance` per channel (0-255).
bool near(const QColor& a, const QColor& b, int tolerance = 3);
QString describe(const QColor& colour);

// Whether the face the font resolves to gives every character one advance, as a monospaced face does:
// judged by its glyphs, since a face's fontconfig record may lack the spacing value that
// QFontInfo::fixedPitch() reads (Noto Sans Mono's does).
bool isMonospaced(const QFont& font);

} // namespace qm::test

#define QM_COMPARE_COLOR(actual, expected)                                                                   \
    do {                                                                                                       \
        const QColor qm_a = (actual);                                                                          \
        const QColor qm_e = (expected);                                                                        \
        if (!qm::test::near(qm_a, qm_e))                                                                       \
            QFAIL(qPrintable(QStringLiteral("colour %1, expected %2").arg(qm::test::describe(qm_a), qm::test::describe(qm_e)))); \
    } while (false)
