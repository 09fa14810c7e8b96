#include "QmlEngineSetup.h"

#include "Quillmere/Design/ControlAccessibility.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickStyle>

namespace qm::ui {

void linkQmlModules();

void chooseRenderLoop()
{
    // On X11 all windows draw on the one thread and graphics context of Qt Quick's basic render loop,
    // unless the user chose a loop: a window shown later (the quick chat, a popover, a sheet) then finds
    // the shaders, pipelines and glyphs the main window already made. With a context and render thread
    // of its own (the threaded loop), the quick chat's first frame took four times as long under a
    // software renderer, making all of them again. Wayland keeps Qt's threaded loop: there a window
    // the compositor stops sending frame callbacks to holds the thread that draws it for up to 100 ms a
    // frame, which must not be the one that handles input. Read when the first window is made.
    if (QGuiApplication::platformName() == QLatin1String("xcb") && !qEnvironmentVariableIsSet("QSG_RENDER_LOOP"))
        qputenv("QSG_RENDER_LOOP", "basic");
}

void setUpQmlProcess()
{
    chooseRenderLoop();
    linkQmlModules();
    QQuickStyle::setStyle(QStringLiteral("Quillmere.Style"));
    ControlAccessibility::installFactory();
}

void setUpQmlEngine(QQmlEngine& engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

} // namespace qm::ui
