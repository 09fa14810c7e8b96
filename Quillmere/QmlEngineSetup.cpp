#include "QmlEngineSetup.h"

#include "Quillmere/Design/ControlAccessibility.h"

#include <QQmlEngine>
#include <QQuickStyle>

namespace qm::ui {

void linkQmlModules();

void setUpQmlProcess()
{
    linkQmlModules();
    QQuickStyle::setStyle(QStringLiteral("Quillmere.Style"));
    ControlAccessibility::installFactory();
}

void setUpQmlEngine(QQmlEngine& engine)
{
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
}

} // namespace qm::ui
