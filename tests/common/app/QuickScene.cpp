/*
 * Builds a small QML scene in a window of its own and offers helpers that drive it and check what
 * it drew. The QuickScene constructor prepares the process and the engine, then creates the item
 * from QML text; the grabs redraw a window and wait for the frame before reading it back. The free
 * functions send pointer, wheel and key events and compare colours and fonts. Broken QML and a
 * name that item() or object() cannot find end in qFatal, while findItem() and shownSheet() return
 * null.
 */
#include "QuickScene.h"

#include "Quillmere/Design/SheetWindow.h"
#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/Design/ThemeScope.h"
#include "Quillmere/QmlEngineSetup.h"

#include <QDir>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QSGRendererInterface>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace qm::test {

void setUpQuickTests()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    // Qt Quick wants the graphics API chosen before the first QQuickWindow is made, which is why
    // the constructor calls this function before it makes its window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    ui::setUpQmlProcess();
}

QuickScene::QuickScene(const QByteArray& qml, ui::AppTheme::Value theme, QSize size, const QVariantMap& properties)
{
    setUpQuickTests();
    ui::setUpQmlEngine(m_engine);
    m_window = std::make_unique<QQuickWindow>();
    m_window->resize(size);
    setTheme(theme);

    QQmlComponent component(&m_engine);
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport Quillmere.Design\n" + qml,
                      QUrl(QStringLiteral("qrc:/test/Scene.qml")));
    if (component.isError())
        qFatal("QML error: %s", qPrintable(component.errorString()));
    // Creation is split so that the required properties and the visual parent are in place before
    // completeCreate() finishes the item.
    QObject* created = component.beginCreate(m_engine.rootContext());
    if (created && !properties.isEmpty())
        component.setInitialProperties(created, properties);
    m_root = qobject_cast<QQuickItem*>(created);
    if (!m_root)
        qFatal("the scene's root is not an item");
    m_root->setParentItem(m_window->contentItem());
    component.completeCreate();
    // The window owns its scene, so the scene goes before the engine that runs its bindings.
    m_root->setParent(m_window->contentItem());
}

QuickScene::~QuickScene()
{
    m_window.reset();
}

QQuickItem* QuickScene::item(const char* objectName) const
{
    // findChild looks at descendants, so the root's own name is compared first; object() makes no
    // such comparison.
    auto* found = m_root->objectName() == QLatin1String(objectName) ? m_root
                                                                   : m_root->findChild<QQuickItem*>(QLatin1String(objectName));
    if (!found)
        qFatal("no item named %s", objectName);
    return found;
}

QObject* QuickScene::object(const char* objectName) const
{
    QObject* found = m_root->findChild<QObject*>(QLatin1String(objectName));
    if (!found)
        qFatal("no object named %s", objectName);
    return found;
}

void QuickScene::setTheme(ui::AppTheme::Value theme)
{
    ui::ThemeScope* scope = ui::ThemeScope::of(m_window.get());
    scope->setTheme(theme);
    m_window->setColor(scope->palette()->surface());
    m_theme = theme;
    m_themeName = ui::AppTheme::rawValue(theme).toLower();
    // System names no fixed look, so the name used in file names gains the scheme in force, -dark
    // or -light.
    if (theme == ui::AppTheme::System)
        m_themeName += ui::SystemAppearance::instance().colorScheme() == ui::ColorScheme::Dark ? QStringLiteral("-dark")
                                                                                             : QStringLiteral("-light");
}

bool QuickScene::show()
{
    m_window->show();
    return QTest::qWaitForWindowExposed(m_window.get());
}

QImage QuickScene::grab()
{
    if (!m_window->isVisible())
        show();
    // Let the window render what changed (hover, press, focus) before reading it back.
    QSignalSpy rendered(m_window.get(), &QQuickWindow::frameSwapped);
    // The spy exists before the update is asked for, so the frame cannot slip by; after two
    // seconds without one the grab goes ahead anyway.
    m_window->update();
    rendered.wait(2000);
    return m_window->grabWindow();
}

QImage QuickScene::grab(const QString& control, const QString& state)
{
    return grab(m_window.get(), control, state);
}

QImage QuickScene::grabRendered(QQuickWindow* window)
{
    if (window == m_window.get())
        return grab();
    QSignalSpy rendered(window, &QQuickWindow::frameSwapped);
    window->update();
    rendered.wait(2000);
    return window->grabWindow();
}

QImage QuickScene::grab(QQuickWindow* window, const QString& control, const QString& state)
{
    const QImage image = grabRendered(window);
    const QString directory = qEnvironmentVariable("QM_SCREENSHOT_DIR");
    if (directory.isEmpty())
        return image;
    QDir().mkpath(directory);
    const auto save = [&](const QImage& shot) {
        shot.save(QDir(directory).filePath(QStringLiteral("%1-%2-%3.png").arg(control, m_themeName, state)));
    };
    save(image);
    // Every screen is looked at in the three themes a person can choose, whichever one the test drives:
    // the same state is drawn again in the other two, then the test's theme comes back. A popover
    // follows the scene's theme only when the scene's window is its transient parent.
    const ui::AppTheme::Value tested = m_theme;
    // Climbs the transient parents; reaching null means that setTheme() would not restyle this
    // window, so the single shot is enough.
    QWindow* owner = window;
    while (owner && owner != m_window.get())
        owner = owner->transientParent();
    if (!owner)
        return image;
    // A test in Dark adds Light and Red here; one in System matches none of the three, so four
    // files are written.
    for (const auto other : {ui::AppTheme::Light, ui::AppTheme::Dark, ui::AppTheme::Red}) {
        if (other == tested)
            continue;
        setTheme(other);
        save(grabRendered(window));
    }
    // Later steps of the test must find the window in its own theme, so it is redrawn; the image
    // returned is the one grabbed first.
    setTheme(tested);
    grabRendered(window);
    return image;
}

QQuickItem* findItem(QQuickItem* root, const QString& objectName)
{
    if (!root)
        return nullptr;
    if (root->objectName() == objectName)
        return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findItem(child, objectName))
            return found;
    }
    return nullptr;
}

void hover(QWindow* window, QPoint point)
{
    // A point at (50, 20) is reached from (1, 1); one with x 0 or 1 is reached from the right
    // edge, so the pointer really moves.
    QTest::mouseMove(window, QPoint(point.x() > 1 ? 1 : window->width() - 1, 1));
    QTest::mouseMove(window, point);
}

void typeText(QWindow* window, const QString& text)
{
    for (QChar character : text)
        QTest::keyClick(window, character.toLatin1());
}

QColor pixel(const QImage& image, QPointF at)
{
    const qreal ratio = image.devicePixelRatio();
    // Scene coordinates become device pixels: at ratio 2, (10.5, 4) reads pixel (21, 8).
    return image.pixelColor(QPoint(int(at.x() * ratio), int(at.y() * ratio)));
}

QColor over(const QColor& top, const QColor& bottom)
{
    const float a = top.alphaF();
    // Half-transparent black over white gives about 0.5 in each colour channel; the result is
    // opaque whatever alpha the bottom has.
    return QColor::fromRgbF(top.redF() * a + bottom.redF() * (1 - a), top.greenF() * a + bottom.greenF() * (1 - a),
                            top.blueF() * a + bottom.blueF() * (1 - a), 1.0f);
}

bool near(const QColor& a, const QColor& b, int tolerance)
{
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance
        && qAbs(a.blue() - b.blue()) <= tolerance && qAbs(a.alpha() - b.alpha()) <= tolerance;
}

QString describe(const QColor& colour)
{
    return colour.name(QColor::HexArgb);
}

bool isMonospaced(const QFont& font)
{
    const QFontMetricsF metrics(font);
    const qreal advance = metrics.horizontalAdvance(QLatin1Char('i'));
    // The width of 'i' is the reference, and one differing advance is enough to answer false.
    for (QChar character : QStringLiteral("Wm.l0 _"))
        if (metrics.horizontalAdvance(character) != advance)
            return false;
    return advance > 0;
}

QQuickWindow* shownSheet()
{
    for (QWindow* window : QGuiApplication::topLevelWindows())
        if (auto* sheet = qobject_cast<ui::SheetWindow*>(window); sheet && sheet->isVisible())
            return sheet;
    return nullptr;
}

void wheelUp(QQuickWindow* window, QPointF at, int notches)
{
    static ulong time = 1000;
    QTest::mouseMove(window, at.toPoint());
    for (int i = 0; i < notches; ++i) {
        QWheelEvent event(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // The counter outlives the call, so times keep rising between calls: the first two events
        // get 50050 and 50100.
        event.setTimestamp(++time * 50);
        QGuiApplication::sendEvent(window, &event);
    }
}

bool waitForKeyboard(QQuickWindow* window, int timeoutMs)
{
    return window && QTest::qWaitFor([window] {
        return QGuiApplication::focusWindow() == window && window->activeFocusItem() != nullptr;
    }, timeoutMs);
}

} // namespace qm::test
