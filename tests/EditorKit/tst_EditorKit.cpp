// The editor page kit: which gestures and application messages reach the owner's cancel and save
// (a save only while shown, enabled, allowed and not running; a leave always), the page's states
// (saving, not allowed), the form column's width rule, fields with and without tip and error, and the
// picker (rows by position, a disabled option never chosen), the Model field's entries; screenshots in Light, Dark and Red.

#include "Quillmere/App/AppNotifications.h"
#include "Quillmere/Design/ControlMenuModel.h"
#include "Quillmere/Design/SystemAppearance.h"
#include "Quillmere/EditorKit/EditorModelOptions.h"
#include "Quillmere/EditorKit/EditorPageCommands.h"
#include "Quillmere/EditorKit/EditorPickerOptions.h"

#include "common/app/Contrast.h"
#include "common/app/QuickScene.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QTest>

using namespace qm;
using namespace qm::test;

namespace {

constexpr ui::AppTheme::Value themes[] = {ui::AppTheme::Light, ui::AppTheme::Dark, ui::AppTheme::Red};

// A page as an owner builds it: two fields (one with a tip and an error), a picker and an extra action.
const QByteArray pageQml = R"(
import QtQuick.Layouts
import Quillmere.EditorKit
EditorPage {
    id: page
    anchors.fill: parent
    property int cancels: 0
    property int saves: 0
    property var chosen: null
    property string nameError
    title: "New agent"
    saveTitle: "Create"
    onCancelRequested: cancels += 1
    onSaveRequested: saves += 1
    EditorField {
        objectName: "nameField"
        title: "Name"
        error: page.nameError
        ControlTextField { objectName: "nameInput"; Layout.fillWidth: true; title: "Agent name" }
    }
    EditorField {
        objectName: "temperatureField"
        title: "Temperature"
        info: "0\u20132. Leave blank for the model default."
        error: "Enter a temperature from 0 to 2, or leave blank."
        ControlTextField { Layout.fillWidth: true; title: "Model default" }
    }
    EditorPicker {
        objectName: "projectPicker"
        title: "Project"
        selection: "b"
        options: [{ value: "", title: "No project" }, { value: "a", title: "Notes" },
                  { value: "b", title: "Notes" }, { value: "c", title: "Archive", enabled: false }]
        onActivated: (value) => page.chosen = value
    }
    actions: [ SecondaryButton { objectName: "extraAction"; large: true; text: "Save and run" } ]
}
)";

// In Qt Quick this is the effective state: an item also reads as disabled when one of its
// ancestors is.
bool isEnabled(QQuickItem* item) { return item->isEnabled(); }

// An item without an accessible interface yields an empty string, so a comparison fails with a
// readable message and nothing dereferences null.
QString accessibleName(QQuickItem* item)
{
    QAccessibleInterface* element = QAccessible::queryAccessibleInterface(item);
    return element ? element->text(QAccessible::Name) : QString();
}

} // namespace

// The command, option and model-entry tests drive the C++ types directly. The page, field and
// picker tests load the QML above into a scene of their own and find items by object name, so
// renaming an objectName breaks them.
class tst_EditorKit : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests. Reduced motion is set on the shared appearance instance, so it
    // stays in force for every scene built later.
    void initTestCase()
    {
        setUpQuickTests();
        ui::SystemAppearance::instance().setReduceMotion(true);
    }

    // The application's two messages and the page's own gestures, for every state of the page.
    void commands_data()
    {
        // The first four columns set the page's state and the last two give the expected
        // reactions. A save needs active, enabled and canSave to be true and saving to be false. A
        // cancel needs only active, so it still works while saving or disabled.
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("canSave");
        QTest::addColumn<bool>("saving");
        QTest::addColumn<bool>("saves");
        QTest::addColumn<bool>("cancels");
        QTest::addRow("allowed") << true << true << true << false << true << true;
        QTest::addRow("cannot save") << true << true << false << false << false << true;
        QTest::addRow("saving: close still leaves") << true << true << true << true << false << true;
        QTest::addRow("disabled by an enclosing view") << true << false << true << false << false << true;
        QTest::addRow("not shown reacts to neither") << false << true << true << false << false << false;
    }
    // Sends each row's state through both routes, the posted messages and a direct requestSave,
    // and counts the resulting signals.
    void commands()
    {
        QFETCH(bool, active);
        QFETCH(bool, enabled);
        QFETCH(bool, canSave);
        QFETCH(bool, saving);
        QFETCH(bool, saves);
        QFETCH(bool, cancels);
        auto& notifications = ui::AppNotifications::instance();
        ui::EditorPageCommands commands;
        commands.setNotifications(&notifications);
        commands.setActive(active);
        commands.setEnabled(enabled);
        commands.setCanSave(canSave);
        commands.setSaving(saving);
        // The spies are attached after the setters, so a signal sent during the setup would not be
        // counted.
        QSignalSpy save(&commands, &ui::EditorPageCommands::save);
        QSignalSpy cancel(&commands, &ui::EditorPageCommands::cancel);
        // post returns true here even in the rows where the page ignores the message, so only the
        // spies tell whether it reacted.
        QVERIFY(notifications.post(QStringLiteral("Quillmere.saveEditor")));
        QCOMPARE(save.size(), saves ? 1 : 0);
        // The direct request passes the same conditions as the message, and its return value says
        // whether it saved. Two saves in a row both count, because asking for one does not itself
        // set saving; that is left to the owner.
        QCOMPARE(commands.requestSave(), saves);
        QCOMPARE(save.size(), saves ? 2 : 0);
        QVERIFY(notifications.post(QStringLiteral("Quillmere.closeEditor")));
        QCOMPARE(cancel.size(), cancels ? 1 : 0);
        // Saving is still allowed after two saves and a close, because none of these changed the
        // state set above.
        QCOMPARE(commands.saveAllowed(), saves);

        // Another message object, or none, ends the subscription.
        commands.setNotifications(nullptr);
        QVERIFY(notifications.post(QStringLiteral("Quillmere.saveEditor")));
        QVERIFY(notifications.post(QStringLiteral("Quillmere.closeEditor")));
        QCOMPARE(save.size(), saves ? 2 : 0);
        QCOMPARE(cancel.size(), cancels ? 1 : 0);
    }

    void pickerOptions()
    {
        const QVariantList options{
            QVariantMap{{"value", ""}, {"title", "No project"}},
            QVariantMap{{"value", "a"}, {"title", "Notes"}},
            QVariantMap{{"value", "b"}, {"title", "Notes"}},
            QVariantMap{{"value", "c"}, {"title", "Archive"}, {"enabled", false}},
        };
        // Two options share the title "Notes", so the selection is matched by value: "b" marks row
        // 2 and leaves row 1 unmarked.
        const QVariantList items = ui::EditorPickerOptions::menuItems(options, QStringLiteral("b"));
        QCOMPARE(items.size(), 4);
        QStringList rows;
        for (const QVariant& item : items) {
            const QVariantMap row = item.toMap();
            // Each row is flattened to position, title, selected mark and enabled state. The item
            // id is the row's position as text, and an option without an enabled key counts as
            // enabled.
            rows << QStringLiteral("%1:%2:%3:%4").arg(row["itemId"].toString(), row["title"].toString(),
                                                     row["selected"].toBool() ? "x" : "-",
                                                     row["enabled"].toBool() ? "on" : "off");
        }
        QCOMPARE(rows, QStringList({"0:No project:-:on", "1:Notes:-:on", "2:Notes:x:on", "3:Archive:-:off"}));
        // Two rows with one title stand for their own values; a disabled one writes nothing.
        QCOMPARE(ui::EditorPickerOptions::chosen(options, "1").toString(), QStringLiteral("a"));
        QCOMPARE(ui::EditorPickerOptions::chosen(options, "2").toString(), QStringLiteral("b"));
        // A disabled row, a position past the end and a negative one all give an invalid variant.
        // That differs from the valid empty string which the first row stands for.
        QVERIFY(!ui::EditorPickerOptions::chosen(options, "3").isValid());
        QVERIFY(!ui::EditorPickerOptions::chosen(options, "9").isValid());
        QVERIFY(!ui::EditorPickerOptions::chosen(options, "-1").isValid());
        // The empty string is a real value here with a title of its own, while an unknown value
        // gives an empty title.
        QCOMPARE(ui::EditorPickerOptions::titleOf(options, QString()), QStringLiteral("No project"));
        QCOMPARE(ui::EditorPickerOptions::titleOf(options, QStringLiteral("zz")), QString());
        // A number from QML is the integer it stands for.
        QVERIFY(ui::EditorPickerOptions::same(QVariant(2.0), QVariant(2)));
        // An empty string and a missing value must stay different, or "No project" would be taken
        // for no choice at all.
        QVERIFY(!ui::EditorPickerOptions::same(QVariant(QString()), QVariant()));
    }

    // The Model field's entries: the catalog in its order, unavailable models listed but disabled,
    // a stored id the catalog lacks kept as a disabled "Unavailable model".
    void modelOptions_data()
    {
        QTest::addColumn<QStringList>("catalog");
        QTest::addColumn<QString>("selection");
        // Each expected entry is written as value, title, on or off, and subtitle, joined by bars.
        // An empty subtitle leaves a trailing bar.
        QTest::addColumn<QStringList>("entries");
        // The leading minus is this test's own mark for an unavailable model and is removed before
        // the id is stored.
        const QStringList catalog{"dev/echo", "-dev/retired", "dev/poet"};
        // The prompt entry has an empty value, so its text starts with a bar and it matches an
        // empty selection.
        const QString choose = QStringLiteral("|Choose a model|on|");
        QTest::newRow("nothing chosen") << catalog << ""
            << QStringList{choose, "dev/echo|dev/echo name|on|", "dev/retired|dev/retired name|off|Currently unavailable",
                           "dev/poet|dev/poet name|on|"};
        // An unavailable model that the catalog does list keeps its own row and title, so the
        // result is the same as with nothing chosen.
        QTest::newRow("a listed, unavailable model") << catalog << "dev/retired"
            << QStringList{choose, "dev/echo|dev/echo name|on|", "dev/retired|dev/retired name|off|Currently unavailable",
                           "dev/poet|dev/poet name|on|"};
        QTest::newRow("an id the catalog lacks") << catalog << "dev/gone"
            << QStringList{choose, "dev/gone|Unavailable model|off|", "dev/echo|dev/echo name|on|",
                           "dev/retired|dev/retired name|off|Currently unavailable", "dev/poet|dev/poet name|on|"};
        QTest::newRow("an id differing in case") << QStringList{"dev/echo"} << "DEV/ECHO"
            << QStringList{choose, "DEV/ECHO|Unavailable model|off|", "dev/echo|dev/echo name|on|"};
        QTest::newRow("empty catalog, stored model") << QStringList{} << "dev/echo"
            << QStringList{choose, "dev/echo|Unavailable model|off|"};
        QTest::newRow("empty catalog, nothing chosen") << QStringList{} << "" << QStringList{choose};
    }
    // Builds real models from the short notation, flattens the resulting options to text and
    // compares the whole list, which checks the order too.
    void modelOptions()
    {
        QFETCH(QStringList, catalog);
        QFETCH(QString, selection);
        QFETCH(QStringList, entries);
        std::vector<CatalogModel> models;
        for (const QString& entry : catalog) {
            CatalogModel model;
            model.available = !entry.startsWith(u'-');
            // For example, "-dev/retired" becomes an unavailable model with the id "dev/retired",
            // whose display name on the next line is then "dev/retired name".
            model.id = (model.available ? entry : entry.mid(1)).toStdString();
            model.displayName = model.id + " name";
            models.push_back(model);
        }
        QStringList shown;
        for (const QVariant& option : ui::editorModelOptions(models, selection.toStdString())) {
            const QVariantMap map = option.toMap();
            shown << QStringLiteral("%1|%2|%3|%4").arg(map["value"].toString(), map["title"].toString(),
                                                      map["enabled"].toBool() ? "on" : "off", map["subtitle"].toString());
        }
        QCOMPARE(shown, entries);
        // The closed menu shows the stored choice: the model itself, or its "Unavailable model" stand-in.
        const auto chosen = std::find_if(entries.begin(), entries.end(), [&](const QString& e) { return e.section(u'|', 0, 0) == selection; });
        // The iterator is dereferenced below, so a row whose selection appears in no expected
        // entry must stop here.
        QVERIFY(chosen != entries.end());
        // The title is found for disabled entries too, so a stored model that cannot be picked
        // still has a label.
        QCOMPARE(ui::EditorPickerOptions::titleOf(ui::editorModelOptions(models, selection.toStdString()), selection),
                 chosen->section(u'|', 1, 1));
    }

    // One scene is taken through every state in turn. The save and cancel counters in the QML are
    // never reset, so each expected number includes all earlier gestures, and adding one shifts
    // every count after it.
    void page()
    {
        QuickScene scene(pageQml, ui::AppTheme::Light, QSize(1000, 760));
        QVERIFY(scene.show());
        QQuickItem* page = scene.root();
        // Key events go to the item with active focus, so without this Return and Escape would not
        // reach the page.
        page->forceActiveFocus();
        page->setProperty("notifications", QVariant::fromValue<QObject*>(&ui::AppNotifications::instance()));
        QQuickItem* save = scene.item("editorSave");
        QQuickItem* cancel = scene.item("editorCancel");
        QQuickItem* back = scene.item("editorBack");
        QQuickItem* column = scene.item("editorColumn");

        // The column: 620 wide and centred; narrower panes shrink it with 32 on either side.
        QCOMPARE(column->width(), 620.0);
        // Centred means (1000 - 620) / 2 = 190 on each side.
        QCOMPARE(column->x(), 190.0);
        // The back button is placed from the pane's left edge and does not move in with the
        // column.
        QCOMPARE(back->x(), 16.0);
        // These pictures show the temperature field's error, which the QML sets from the start.
        for (const ui::AppTheme::Value theme : themes) {
            scene.setTheme(theme);
            scene.grab(QStringLiteral("EditorPage"), QStringLiteral("invalid"));
        }
        scene.setTheme(ui::AppTheme::Light);

        // Not allowed: the button is off, Return and the menu's save do nothing, leaving still works.
        QCOMPARE(save->property("text").toString(), QStringLiteral("Create"));
        // The QML never sets canSave, so this is the page's own default.
        QVERIFY(!isEnabled(save));
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QVERIFY(ui::AppNotifications::instance().post(QStringLiteral("Quillmere.saveEditor")));
        QCOMPARE(page->property("saves").toInt(), 0);
        // Escape leaves at once even though saving is not allowed. This is the first of the three
        // cancels counted in this test.
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QCOMPARE(page->property("cancels").toInt(), 1);

        // Allowed: Return, the button and the message each save once.
        page->setProperty("canSave", true);
        QVERIFY(isEnabled(save));
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QCOMPARE(page->property("saves").toInt(), 1);
        // The click needs a point in the window, so the button's centre is mapped from its own
        // coordinates to the scene's.
        QTest::mouseClick(scene.window(), Qt::LeftButton, {}, save->mapToScene(QPointF(save->width() / 2, save->height() / 2)).toPoint());
        QCOMPARE(page->property("saves").toInt(), 2);
        QVERIFY(ui::AppNotifications::instance().post(QStringLiteral("Quillmere.saveEditor")));
        QCOMPARE(page->property("saves").toInt(), 3);

        // Saving: everything but Escape and the close message is off.
        page->setProperty("saving", true);
        // The label changes from "Create", the owner's saveTitle, to the progress text. The
        // contrast check below reads that text.
        QCOMPARE(save->property("text").toString(), QStringLiteral("Saving\u2026"));
        QVERIFY(!isEnabled(save));
        QVERIFY(!isEnabled(cancel));
        QVERIFY(!isEnabled(back));
        // The QML above ties nothing in this input to saving, so it is the page that switches its
        // form off.
        QVERIFY(!isEnabled(scene.item("nameInput")));
        // The label is the button's content item. Its rectangle limits the pixel count below, so a
        // null one has to stop the test here.
        auto* saveLabel = save->property("contentItem").value<QQuickItem*>();
        QVERIFY(saveLabel);
        for (const ui::AppTheme::Value theme : themes) {
            scene.setTheme(theme);
            const QImage image = scene.grab(QStringLiteral("EditorPage"), QStringLiteral("saving"));
            // "Saving…" reads on the faded fill of the button that cannot be pressed: the strokes of a
            // word stand out from it as text must (3:1).
            const QRectF button = save->mapRectToScene(QRectF(0, 0, save->width(), save->height()));
            // The fill is sampled from the picture at mid-height, half the side padding in from
            // the right edge. That point lies inside the button but clear of the label, and it
            // gives the colour as drawn, fading included.
            const QColor fill = pixel(image, QPointF(button.right() - save->property("sidePadding").toReal() / 2, button.center().y()));
            // The rectangle is rounded outwards to whole pixels and then cut to the picture, so
            // that no pixel outside the image is read.
            const QRect label = saveLabel->mapRectToScene(QRectF(0, 0, saveLabel->width(), saveLabel->height()))
                                    .toAlignedRect().intersected(image.rect());
            // Smoothed letter edges blend into the fill and fall short of 3:1, so the test counts
            // the pixels that reach it and does not expect it of the whole label.
            int strong = 0;
            // QRect's bottom and right are the last row and column inside it, hence the inclusive
            // comparisons.
            for (int y = label.top(); y <= label.bottom(); ++y) {
                for (int x = label.left(); x <= label.right(); ++x)
                    strong += contrast(image.pixelColor(x, y), fill) >= 3.0 ? 1 : 0;
            }
            // At least 60 strong pixels are required. On failure the message names the theme, the
            // count and the measured fill.
            QVERIFY2(strong >= 60, qPrintable(QStringLiteral("%1: %2 pixels stand out from %3")
                                                  .arg(ui::AppTheme::rawValue(theme)).arg(strong).arg(describe(fill))));
        }
        scene.setTheme(ui::AppTheme::Light);
        QTest::keyClick(scene.window(), Qt::Key_Return);
        QVERIFY(ui::AppNotifications::instance().post(QStringLiteral("Quillmere.saveEditor")));
        // Neither Return nor the message has saved, so the count is still the 3 from before saving
        // began.
        QCOMPARE(page->property("saves").toInt(), 3);
        QTest::keyClick(scene.window(), Qt::Key_Escape);
        QVERIFY(ui::AppNotifications::instance().post(QStringLiteral("Quillmere.closeEditor")));
        // One cancel from the earlier Escape, plus this Escape and the close message, makes 3.
        QCOMPARE(page->property("cancels").toInt(), 3);
        page->setProperty("saving", false);
        // canSave was left true, so ending the save is enough to enable the button again.
        QVERIFY(isEnabled(save));
        QVERIFY(isEnabled(cancel));

        // A narrow pane.
        scene.window()->resize(600, 760);
        // With 32 on each side, 600 - 64 = 536, which is under the 620 limit. At 1000 wide the
        // same sum gives 936, so the limit applied. The resize takes effect through the event
        // loop, hence the retry.
        QTRY_COMPARE(column->width(), 536.0);
        QCOMPARE(column->x(), 32.0);

        // A short pane: the back bar's hairline shows while the form is scrolled beneath it.
        scene.window()->resize(600, 320);
        QQuickItem* form = scene.item("editorForm");
        QQuickItem* hairline = scene.item("editorBackBarHairline");
        // The form has to be taller than its view before scrolling means anything, so this is
        // waited for before the hairline is checked.
        QTRY_VERIFY(form->property("contentHeight").toReal() > form->height());
        QVERIFY(!hairline->isVisible());
        // Sets the scroll position directly, so the check does not depend on wheel or drag
        // handling.
        form->setProperty("contentY", 120);
        QTRY_VERIFY(hairline->isVisible());
        scene.grab(QStringLiteral("EditorPage"), QStringLiteral("scrolled"));
        form->setProperty("contentY", 0);
        // Back at the top nothing lies beneath the bar, and the line must go away again.
        QTRY_VERIFY(!hairline->isVisible());
    }

    // Watches one field gain and lose its error, then checks where the tip and the error sit in a
    // field that has both.
    void fields()
    {
        QuickScene scene(pageQml, ui::AppTheme::Light, QSize(1000, 760));
        QVERIFY(scene.show());
        QQuickItem* name = scene.item("nameField");
        // Both fields contain an item with this name, so the search starts at the field and not at
        // the scene.
        QQuickItem* nameError = findItem(name, QStringLiteral("fieldError"));
        QVERIFY(nameError);
        QVERIFY(!nameError->isVisible());
        // The name field has no info text. Its tip item exists all the same but is hidden.
        QVERIFY(!findItem(name, QStringLiteral("fieldInfo"))->isVisible());
        // The height without an error is kept as the baseline for the two comparisons below.
        const qreal without = name->implicitHeight();
        scene.root()->setProperty("nameError", QStringLiteral("Enter a name."));
        QVERIFY(nameError->isVisible());
        // Visibility changes at once, but the layout may settle later, so the height is retried.
        // The error has to add more than 8 to the field.
        QTRY_VERIFY(name->implicitHeight() > without + 8);
        // The spoken name starts with the field's title, so the message makes sense when heard
        // away from its field.
        QCOMPARE(accessibleName(nameError), QStringLiteral("Name: Enter a name."));
        scene.root()->setProperty("nameError", QString());
        // Clearing the text must bring back exactly the old height, with no gap left for the
        // hidden error.
        QTRY_COMPARE(name->implicitHeight(), without);

        // The tip follows the title, the error follows the controls.
        QQuickItem* temperature = scene.item("temperatureField");
        QQuickItem* tip = findItem(temperature, QStringLiteral("fieldInfo"));
        QVERIFY(tip->isVisible());
        QCOMPARE(accessibleName(tip), QStringLiteral("Temperature information"));
        QQuickItem* error = findItem(temperature, QStringLiteral("fieldError"));
        // The two items may have different parents, so both positions are mapped into the field
        // before they are compared.
        QVERIFY(error->mapToItem(temperature, QPointF()).y() > tip->mapToItem(temperature, QPointF()).y());
    }

    // Follows a choice from the menu's model to the owner's onActivated handler, which stores the
    // value in chosen.
    void picker()
    {
        QuickScene scene(pageQml, ui::AppTheme::Light, QSize(1000, 760));
        QVERIFY(scene.show());
        QQuickItem* menu = scene.item("pickerMenu");
        // The closed menu shows the title belonging to the selected value "b".
        QCOMPARE(menu->property("title").toString(), QStringLiteral("Notes"));
        // Choosing through the model exercises the picker's own handling without opening a menu
        // window.
        auto* model = menu->property("model").value<ui::ControlMenuModel*>();
        QVERIFY(model);
        QCOMPARE(model->count(), 4);
        model->choose(3);
        // Row 3 is disabled, so the handler does not run and chosen keeps its initial null. A QML
        // null can arrive in C++ as an invalid or a null variant, and either is accepted.
        QVERIFY(!scene.root()->property("chosen").isValid() || scene.root()->property("chosen").isNull());
        model->choose(1);
        // Row 1 shares its title with row 2, so getting "a" shows that the position decides and
        // not the title.
        QCOMPARE(scene.root()->property("chosen").toString(), QStringLiteral("a"));
        model->choose(0);
        // This must come after the choice of "a". The initial null would also read as an empty
        // string, so only the change from "a" shows that the empty value was delivered.
        QCOMPARE(scene.root()->property("chosen").toString(), QString());
    }

};

// The scenes open windows and receive key and mouse events, so this test needs a full GUI
// application and not the guiless main.
QTEST_MAIN(tst_EditorKit)
#include "tst_EditorKit.moc"
