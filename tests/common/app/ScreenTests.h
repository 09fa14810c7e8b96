#pragma once

// What every test of the application's views does first, in one place.

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"

#include "Quillmere/Design/SystemAppearance.h"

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

// Before each test (init): any warning, a QML binding loop included, fails it.
inline void failOnAnyWarning()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

} // namespace qm::test
