#pragma once

// What the tests of the agents and projects screens and their editor pages share: a signed-in
// application model over the development service and the account's real stores, one of the
// application's views over it in a window of its own, and its screenshots in every theme.

#include "App/AppFixture.h"

#include "Quillmere/App/Destination.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "QuillmereKit/Storage/EncryptedLocalStorage.h"
#include "QuillmereKit/Storage/StorageLock.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QAccessible>
#include <QRegularExpression>

#include <optional>

namespace qm::test {

inline constexpr ui::AppTheme::Value allThemes[] = {ui::AppTheme::Light, ui::AppTheme::Dark, ui::AppTheme::Red};

// A signed-in application model, and `view` (an application view type, "AgentsView") over it.
struct CollectionScreen {
    AppFixture fixture;
    ui::ApplicationModel* model = nullptr;
    std::optional<QuickScene> view;

    // Builds the model and signs in; with `catalog`, also waits until the catalog has models.
    bool signIn(bool catalog = true)
    {
        model = &fixture.build();
        if (!fixture.signIn())
            return false;
        return !catalog || QTest::qWaitFor([&] { return !model->catalog().models().empty(); }, 60000);
    }

    // Signs in and shows `viewType` over the model, open on `destination`.
    bool open(ui::Destination::Value destination, const QByteArray& viewType, QSize size, bool catalog = true)
    {
        if (!signIn(catalog))
            return false;
        model->setDestination(destination);
        return show(viewType, size);
    }

    // The account's storage lock: every store's read and write waits until it is let go, which holds
    // a save or a load open for as long as the test needs it.
    StorageLock holdStores()
    {
        return EncryptedLocalStorage(fixture.dataDirectory() / "Local", model->localData()->context(), fixture.keys).lock().value();
    }

    bool show(const QByteArray& viewType, QSize size)
    {
        view.emplace("import Quillmere.App\n" + viewType + " {\n    anchors.fill: parent\n}\n", ui::AppTheme::Light, size,
                     QVariantMap{{QStringLiteral("model"), QVariant::fromValue(model)}});
        // The view holds the window's focus, as the section does in the main window.
        view->root()->forceActiveFocus();
        return view->show();
    }

    // The view as it is, in every theme, as <control>-<theme>-<state>.png; back in Light after.
    void shoot(const QString& control, const QString& state)
    {
        for (auto theme : allThemes) {
            view->setTheme(theme);
            view->grab(control, state);
        }
        view->setTheme(ui::AppTheme::Light);
    }

    // The same at 899 and 900 wide (<control>-899, <control>-900), then at 900 again.
    void shootBothWidths(const QString& control, const QString& state)
    {
        const int height = view->window()->height();
        for (const int width : {899, 900}) {
            view->window()->resize(width, height);
            QTest::qWait(0);
            shoot(QStringLiteral("%1-%2").arg(control).arg(width), state);
        }
        view->window()->resize(900, height);
    }

    // The showing confirmation window, in every theme.
    void shootSheet(const QString& control, const QString& state)
    {
        for (auto theme : allThemes) {
            view->setTheme(theme);
            QTest::qWait(50);
            view->grab(shownSheet(), control, state);
        }
        view->setTheme(ui::AppTheme::Light);
    }
};

// The accessible name of the item with the keyboard focus, or of the nearest named item holding it
// (a text field's inner editor has no name of its own).
inline QString focusedName(QQuickWindow* window)
{
    for (QQuickItem* item = window->activeFocusItem(); item; item = item->parentItem()) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
        const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
        if (!name.isEmpty())
            return name;
    }
    return {};
}

// The names Tab gives the focus to, in order, once round the window (at most `limit` presses).
inline QStringList tabOrder(QQuickWindow* window, int limit = 60)
{
    QStringList names;
    QQuickItem* start = window->activeFocusItem();
    for (int press = 0; press < limit; ++press) {
        QTest::keyClick(window, Qt::Key_Tab);
        names << focusedName(window);
        if (window->activeFocusItem() == start)
            break;
    }
    return names;
}

// Presses Tab until the control named `name` has the focus; false when one round does not reach it.
inline bool tabTo(QQuickWindow* window, const QString& name, int limit = 60)
{
    // A closing popover or sheet hands the keyboard back to the window a moment later.
    if (QGuiApplication::focusWindow() != window && !window->activeFocusItem())
        (void)QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window && window->activeFocusItem(); }, 5000);
    for (int press = 0; press < limit; ++press) {
        if (focusedName(window) == name)
            return true;
        QTest::keyClick(window, Qt::Key_Tab);
    }
    return focusedName(window) == name;
}

// Tabs to the control named `name` and presses Space on it, as a keyboard user does.
inline bool pressByKeyboard(QQuickWindow* window, const QString& name)
{
    if (!tabTo(window, name))
        return false;
    QTest::keyClick(window, Qt::Key_Space);
    return true;
}

// Waits until the confirmation window has the keyboard, then dismisses it with Escape.
inline bool dismissSheetByKeyboard()
{
    if (!QTest::qWaitFor([] { return shownSheet() && QGuiApplication::focusWindow() == shownSheet(); }, 5000))
        return false;
    QTest::keyClick(shownSheet(), Qt::Key_Escape);
    return true;
}

// Whether `wanted` appear in `order` in their own order (other names between them allowed).
inline bool inOrder(const QStringList& order, const QStringList& wanted)
{
    qsizetype at = 0;
    for (const QString& name : wanted) {
        at = order.indexOf(name, at);
        if (at < 0)
            return false;
        ++at;
    }
    return true;
}

} // namespace qm::test
