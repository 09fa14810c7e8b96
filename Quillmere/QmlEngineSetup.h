#pragma once

class QQmlEngine;

namespace qm::ui {

// Prepares the process for the application's QML: selects Qt Quick's basic render loop on X11 (one
// graphics context for all windows) and our Quick Controls style (before any window or QML that imports
// QtQuick.Controls is made) and installs the accessibility bridge of the control kit.
// Call once, after the QGuiApplication exists.
void setUpQmlProcess();

// The render loop part of setUpQmlProcess alone: Qt Quick's basic loop on X11 unless the user chose one.
// Call after the QGuiApplication exists and before the first window is made.
void chooseRenderLoop();

// Makes the application's static QML modules importable in `engine` (Qt 6.4 does not look in
// qrc:/qt/qml by itself).
void setUpQmlEngine(QQmlEngine& engine);

} // namespace qm::ui
