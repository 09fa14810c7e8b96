#pragma once

// What the composer's view tests share: a window-sized scene with the main window's composer at its
// bottom, bound to an application model, and a way to let the development service's held answers go.

#include <DevService.h>

#include <QByteArray>
#include <QTest>

namespace qm::test {

inline const QByteArray composerScene = R"qml(
import Quillmere.App
import Quillmere.Composer

Rectangle {
    id: root
    required property ApplicationModel model
    anchors.fill: parent
    color: ThemeScope.palette.surface

    ChatComposer {
        objectName: "composer"
        host: root.model.composer
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
    }
}
)qml";

// Lets held answers go until `done` holds: a release that comes before the answer has reached its
// hold would otherwise be lost.
template <class Done>
bool releaseUntil(qmdev::DevService& service, Done done)
{
    return QTest::qWaitFor(
        [&] {
            service.releaseHeldStreams();
            return done();
        },
        30000);
}

} // namespace qm::test
