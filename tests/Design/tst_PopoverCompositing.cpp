// Popover windows on a real X server: with and without a compositing manager, and the server's late
// news of a showing that is over. The test starts its own Xvfb (which composites nothing, and runs no
// window manager) before the application exists, and reads back what the screen shows.
// A compositing manager is played by the test's own X client taking the _NET_WM_CM_S0 selection, as a
// real one announces itself.
#include "Quillmere/Design/ControlMenuModel.h"
#include "Quillmere/Design/Palette.h"
#include "Quillmere/Design/PopoverWindow.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "common/app/QuickScene.h"

#include <QDir>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>

using namespace qm::ui;

namespace {

// An Xvfb on a free display, for the life of the test program.
class XServer {
public:
    ~XServer()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    // Starts it; -displayfd has it write its display number once it accepts connections.
    bool start()
    {
        int pipe[2];
        if (::pipe(pipe) != 0)
            return false;
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(pipe[0]);
            const std::string fd = std::to_string(pipe[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", "640x480x24",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipe[1]);
        if (m_pid < 0) {
            ::close(pipe[0]);
            return false;
        }
        std::string number;
        char c = 0;
        while (::read(pipe[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(pipe[0]);
        if (number.empty())
            return false;
        m_display = ":" + number;
        return true;
    }

    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

template <typename Reply>
using XcbReply = std::unique_ptr<Reply, decltype(&std::free)>;

} // namespace

class tst_PopoverCompositing : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        qm::test::setUpQuickTests();
        SystemAppearance::instance().setReduceMotion(true);
        m_connection = xcb_connect(qgetenv("DISPLAY").constData(), nullptr);
        QVERIFY(m_connection && !xcb_connection_has_error(m_connection));
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const char name[] = "_NET_WM_CM_S0";
        const XcbReply<xcb_intern_atom_reply_t> atom(
            xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr), &std::free);
        QVERIFY(atom);
        m_selection = atom->atom;
        m_owner = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_owner, m_root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          XCB_COPY_FROM_PARENT, 0, nullptr);
    }
    void cleanupTestCase()
    {
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    // With nothing compositing, the window holds the card alone and is opaque: the screen shows the
    // card's surface right to its edge, never the black of a transparent margin.
    void withoutCompositorThePopoverIsOpaque_data()
    {
        QTest::addColumn<int>("theme");
        for (AppTheme::Value theme : {AppTheme::Light, AppTheme::Dark, AppTheme::Red})
            QTest::addRow("%s", qPrintable(AppTheme::rawValue(theme))) << int(theme);
    }
    void withoutCompositorThePopoverIsOpaque()
    {
        QFETCH(int, theme);
        QVERIFY(!PopoverWindow::windowsAreComposited());
        qm::test::QuickScene scene(menuScene, AppTheme::Value(theme), QSize(400, 300));
        QVERIFY(scene.show());
        PopoverWindow* popover = open(scene);
        QVERIFY(popover);
        auto* model = scene.item("menu")->property("model").value<ControlMenuModel*>();

        const Palette palette = Palette::make(AppTheme::Value(theme), ColorScheme::Light);
        // Once the first frame is on screen (a transparent margin would show black here).
        QTRY_VERIFY_WITH_TIMEOUT(qm::test::near(screenImage(popover).pixelColor(popover->width() / 2, 2), palette.surface), 3000);
        const QImage screen = screenImage(popover);
        saveScreenshot(screen, AppTheme::Value(theme), QStringLiteral("no-compositor"));
        // Where a margin used to be: the surface, a pixel inside the one-point border.
        for (const QPoint at : {QPoint(2, screen.height() / 2), QPoint(screen.width() / 2, screen.height() - 3),
                                QPoint(screen.width() - 3, 3), QPoint(2, 2)})
            QM_COMPARE_COLOR(screen.pixelColor(at), palette.surface);
        // The border runs along the window's own edge.
        QM_COMPARE_COLOR(screen.pixelColor(0, screen.height() / 2), qm::test::over(palette.border, palette.surface));

        QVERIFY(!popover->isTranslucent());
        QVERIFY(!popover->format().hasAlpha());
        QCOMPARE(depth(popover), 24);
        QCOMPARE(popover->size(), QSize(int(ControlMenuModel::panelWidth), int(model->panelHeight())));
    }

    // A compositing manager that starts or stops while the application runs is noticed at the next
    // opening: the window becomes translucent with room for the shadow, and opaque again.
    void theCompositorIsFollowed()
    {
        qm::test::QuickScene scene(menuScene, AppTheme::Light, QSize(400, 300));
        QVERIFY(scene.show());
        auto* model = scene.item("menu")->property("model").value<ControlMenuModel*>();
        const QSize card(int(ControlMenuModel::panelWidth), int(model->panelHeight()));

        PopoverWindow* popover = open(scene);
        QVERIFY(popover);
        QVERIFY(!popover->isTranslucent());
        close(scene);

        setCompositor(true);
        QVERIFY(PopoverWindow::windowsAreComposited());
        popover = open(scene);
        QVERIFY(popover);
        QVERIFY(popover->isTranslucent());
        QVERIFY(popover->format().hasAlpha());
        QCOMPARE(depth(popover), 32);
        QCOMPARE(popover->size(), card + QSize(10, 10));
        // The scene itself (no compositor here to show it): the card, and a transparent margin around it.
        QImage composited;
        const auto drawn = [&] {
            composited = scene.grab(popover, QStringLiteral("popover"), QStringLiteral("composited"));
            return qm::test::near(qm::test::pixel(composited, QPointF(8, composited.height() / 2.0)),
                                  Palette::defaultPalette().surface);
        };
        // Each grab is slow in the sanitized build under a full machine: wait long, it ends once drawn.
        QVERIFY(QTest::qWaitFor(drawn, 20000));
        QVERIFY(qm::test::pixel(composited, QPointF(1, composited.height() / 2.0)).alpha() < 80);
        close(scene);

        setCompositor(false);
        popover = open(scene);
        QVERIFY(popover);
        QVERIFY(!popover->isTranslucent());
        QCOMPARE(depth(popover), 24);
        QCOMPARE(popover->size(), card);
        QTRY_VERIFY(qm::test::near(screenImage(popover).pixelColor(card.width() / 2, 2), Palette::defaultPalette().surface));
        QM_COMPARE_COLOR(screenImage(popover).pixelColor(2, card.height() / 2), Palette::defaultPalette().surface);
        close(scene);
    }

    // A menu opened and closed again before the X server's news of that showing arrives, then opened
    // at once (a command chosen as it opened, the menu asked for again): the news comes in the server's
    // order, the last showing's mapping and focus-in, its unmapping, the focus going back to the window
    // it came from, and only then the new showing's mapping. None of it closes the new showing; the
    // focus really moving elsewhere afterwards still does.
    void reopenedAtOnceStaysOpen()
    {
        qm::test::QuickScene scene(menuScene, AppTheme::Light, QSize(400, 300));
        QVERIFY(scene.show());
        scene.window()->requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), scene.window());
        QQuickItem* menu = scene.item("menu");
        auto* popover = menu->findChild<PopoverWindow*>(QStringLiteral("menuPopover"));
        auto* model = menu->property("model").value<ControlMenuModel*>();
        QVERIFY(popover && model);
        QSignalSpy dismissed(popover, &PopoverWindow::dismissed);

        menu->setProperty("presented", true);
        model->choose(1);
        QVERIFY(!popover->isVisible());
        menu->setProperty("presented", true);
        QVERIFY(popover->isVisible());

        QTRY_VERIFY(!dismissed.isEmpty() || (QGuiApplication::focusWindow() == popover && popover->isExposed()));
        // A round trip: whatever the server sent before now has been handled.
        QGuiApplication::sync();
        QCOMPARE(dismissed.size(), 0);
        QVERIFY(menu->property("presented").toBool());
        QVERIFY(popover->isVisible());
        QCOMPARE(QGuiApplication::focusWindow(), popover);

        QQuickWindow other;
        other.resize(100, 100);
        other.show();
        other.requestActivate();
        QTRY_COMPARE(dismissed.size(), 1);
        QVERIFY(!menu->property("presented").toBool());
        QVERIFY(!popover->isVisible());
    }

private:
    static constexpr char menuScene[] =
        "Item { anchors.fill: parent\n ControlMenu { objectName: 'menu'; x: 20; y: 20; menuTitle: 'Sort'; title: 'Name';"
        " items: [{ itemId: 'name', title: 'Name', selected: true }, { itemId: 'date', title: 'Date' },"
        " { itemId: 'size', title: 'Size', section: 'More' }] } }";

    static PopoverWindow* open(qm::test::QuickScene& scene)
    {
        QQuickItem* menu = scene.item("menu");
        auto* popover = menu->findChild<PopoverWindow*>(QStringLiteral("menuPopover"));
        menu->setProperty("presented", true);
        if (!popover || !QTest::qWaitForWindowExposed(popover))
            return nullptr;
        return popover;
    }
    static void close(qm::test::QuickScene& scene)
    {
        scene.item("menu")->setProperty("presented", false);
        QCoreApplication::processEvents();
    }

    void setCompositor(bool running)
    {
        xcb_set_selection_owner(m_connection, running ? m_owner : XCB_NONE, m_selection, XCB_CURRENT_TIME);
        // A round trip: the server has taken the change before anyone asks.
        std::free(xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, m_selection), nullptr));
    }

    // The depth of the popover's X window: 32 carries alpha, 24 does not.
    int depth(QWindow* window) const
    {
        const XcbReply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, xcb_window_t(window->winId())), nullptr),
            &std::free);
        return geometry ? geometry->depth : 0;
    }

    // What the screen shows where the window is.
    QImage screenImage(QWindow* window) const
    {
        const QRect area = window->geometry();
        const XcbReply<xcb_get_image_reply_t> reply(
            xcb_get_image_reply(m_connection,
                                xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(area.x()),
                                              int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height()), ~0u),
                                nullptr),
            &std::free);
        if (!reply || xcb_get_image_data_length(reply.get()) < area.width() * area.height() * 4)
            return {};
        return QImage(xcb_get_image_data(reply.get()), area.width(), area.height(), area.width() * 4, QImage::Format_RGB32)
            .copy();
    }

    static void saveScreenshot(const QImage& image, AppTheme::Value theme, const QString& state)
    {
        const QString directory = qEnvironmentVariable("QM_SCREENSHOT_DIR");
        if (directory.isEmpty())
            return;
        QDir().mkpath(directory);
        image.save(QDir(directory).filePath(
            QStringLiteral("popover-%1-%2.png").arg(AppTheme::rawValue(theme).toLower(), state)));
    }

    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_window_t m_owner = 0;
    xcb_atom_t m_selection = 0;
};

int main(int argc, char** argv)
{
    XServer server;
    if (!server.start()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    qputenv("DISPLAY", QByteArray::fromStdString(server.display()));
    qputenv("QT_QPA_PLATFORM", "xcb");
    // The scenes draw in software; no OpenGL library needs loading.
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    qunsetenv("WAYLAND_DISPLAY");
    QGuiApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    tst_PopoverCompositing test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_PopoverCompositing.moc"
