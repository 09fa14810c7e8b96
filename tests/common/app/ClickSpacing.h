#pragma once

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPoint>
#include <QStyleHints>
#include <QTest>

namespace qm::test {

// Keeps a test's pointer clicks apart as a person's are: a click on the spot of the one before,
// sooner than the double-click time, waits that time out first. Clicking one control and then the
// next that appears in its place makes two clicks, where the application would see a double click
// (and a field it lands on selects the word under it).
class ClickSpacing {
public:
    // Call just before pressing `button` at `at`.
    void before(QPoint at, unsigned int button = 1)
    {
        const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
        if (m_last.isValid() && button == m_button && (at - m_at).manhattanLength() <= 16 && m_last.elapsed() < interval)
            QTest::qWait(int(interval - m_last.elapsed()) + 50);
        m_last.start();
        m_at = at;
        m_button = button;
    }

private:
    QElapsedTimer m_last;
    QPoint m_at;
    unsigned int m_button = 0;
};

} // namespace qm::test
