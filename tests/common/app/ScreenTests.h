#pragma once

// What every test of the application's views does first, in one place.

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"

#include "Quillmere/Design/PopoverWindow.h"
#include "Quillmere/Design/SystemAppearance.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QRegularExpression>
#include <QTest>

namespace qm::test {

// Once per program (initTestCase): QML set up for tests and without motion, and the screen reader's
// connection (false, with the client's error, when it could not be made).
inline bool setUpScreenTests(AtspiClient& atspi)
{
    setUpQuickTests();
    ui::SystemAppearance::instance().setReduceMotion(true);
    return atspi.start();
}

// Before each test (init): any warning, a QML binding loop included, fails it. All but one: Qt's X11
// platform warns of an "internal error" when a window is shown again after the server's news of its
// last mapping came in but before that of its unmapping did (a question answered and asked again at
// once, on a loaded machine); the window is unmapped by then, and Qt shows it as it should.
inline void failOnAnyWarning()
{
    QTest::failOnWarning(QRegularExpression(
        QStringLiteral(R"(^(?!internal error: +void QXcbWindow::setNetWmStateOnUnmappedWindow\(\) called on mapped window$))")));
}

// The popover windows made for items inside `scope` (anchored there), shown or not. They are counted
// among the application's windows: a list's delegates are no QObject children of the list.
inline qsizetype popoverWindowsOf(const QQuickItem* scope)
{
    qsizetype count = 0;
    for (QWindow* window : QGuiApplication::allWindows()) {
        auto* popover = qobject_cast<ui::PopoverWindow*>(window);
        for (const QQuickItem* item = popover ? popover->anchor() : nullptr; item; item = item->parentItem()) {
            if (item == scope) {
                ++count;
                break;
            }
        }
    }
    return count;
}

} // namespace qm::test
