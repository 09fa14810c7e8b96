// test-needs: secret-service
// test-needs: desktop
// What a screen reader reads of the composer over AT-SPI: the message editor and its send keys, the
// send/stop button, the chat-context menu and the model picker with their current choices, and the
// open picker's rows (name, details, the current one selected); Press on a row chooses it.

#include "App/AppFixture.h"
#include "Composer/ComposerScene.h"

#include "Quillmere/Composer/ModelPickerButtonModel.h"
#include "Quillmere/Design/PopoverWindow.h"
#include "Quillmere/Design/SystemAppearance.h"

#include "QuillmereKit/Chat/ChatSession.h"

#include "common/app/AtspiClient.h"
#include "common/app/QuickScene.h"
#include "common/app/ScreenTests.h"

#include <QQuickItem>
#include <QRegularExpression>

using namespace qm;
using namespace qm::test;

namespace {

// Builds one catalog entry whose description is derived from its name: "Echo Large" gives "Echo
// Large model". The check on the Echo Large row's description further down depends on that suffix.
nlohmann::ordered_json catalogModel(const std::string& id, const std::string& name, bool available)
{
    return {{"id", id},           {"display_name", name},       {"available", available}, {"description", name + " model"},
            {"max_output_tokens", 4096}, {"default_output_tokens", 1024}};
}

} // namespace

// The accessibility client is set up once for the class; the test then drives the composer partly
// through the model and partly through the client.
class tst_ComposerScreenReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The client's own error text becomes the failure message. A failure here keeps QtTest
        // from running the test functions, so composer() can count on a working client.
        QVERIFY2(setUpScreenTests(m_atspi), qPrintable(m_atspi.error()));
    }

    void init() { failOnAnyWarning(); }

    void composer()
    {
        AppFixture fixture;
        // Two available models, so that one can start selected and the other be chosen, and an
        // unavailable one whose row must refuse the choice.
        fixture.service.setCatalog({{"models",
                                     {catalogModel("dev/echo-small", "Echo Small", true),
                                      catalogModel("dev/echo-large", "Echo Large", true),
                                      catalogModel("dev/retired", "Retired", false)}}});
        auto& model = fixture.build();
        QVERIFY(fixture.signIn());
        (void)awaitTask(model.catalog().refresh());
        // Fixes the starting choice; the picker's text and the selected row are compared with it
        // below.
        model.chat().selectModel("dev/echo-small");
        QuickScene view(composerScene, ui::AppTheme::Light, QSize(900, 500), {{QStringLiteral("model"), QVariant::fromValue(&model)}});
        QVERIFY(view.show());
        const AtspiObject app = m_atspi.application();
        // Taken once before the lookups, as the failure message for each of them. It does not
        // contain the picker's rows, which exist only after Press, so their check takes a new
        // outline.
        const QString tree = m_atspi.outline(app);

        const AtspiObject message = m_atspi.find(app, ATSPI_ROLE_TEXT, QStringLiteral("Message"));
        QVERIFY2(!message.isNull(), qPrintable(tree));
        QCOMPARE(m_atspi.description(message), QStringLiteral("Return sends. Shift-Return inserts a new line."));
        // mismatch() gives an empty string when the states are as wanted: those in the first list
        // must be set, those in the second must not be.
        QCOMPARE(m_atspi.states(message).mismatch({ATSPI_STATE_EDITABLE, ATSPI_STATE_MULTI_LINE}), QString());

        const AtspiObject send = m_atspi.find(app, ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("Send message"));
        QVERIFY2(!send.isNull(), qPrintable(tree));
        // With an empty draft the button is still showing but neither enabled nor sensitive. The
        // draft set next must turn both on.
        QCOMPARE(m_atspi.states(send).mismatch({ATSPI_STATE_SHOWING}, {ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE}), QString());
        model.setDraft("Hello");
        // Polled, because the new state reaches the client through the accessibility bus some time
        // after the draft changes.
        QTRY_COMPARE(m_atspi.states(send).mismatch({ATSPI_STATE_ENABLED, ATSPI_STATE_SENSITIVE}), QString());

        const AtspiObject context = m_atspi.find(app, ATSPI_ROLE_COMBO_BOX, QStringLiteral("Chat context"));
        QVERIFY2(!context.isNull(), qPrintable(tree));
        QCOMPARE(m_atspi.text(context), std::optional<QString>(QStringLiteral("Project: None; Agent: None")));

        const AtspiObject picker = m_atspi.find(app, ATSPI_ROLE_COMBO_BOX, QStringLiteral("Model"));
        QVERIFY2(!picker.isNull(), qPrintable(tree));
        QCOMPARE(m_atspi.text(picker), std::optional<QString>(QStringLiteral("Echo Small")));
        // Collapsed here and expanded after Press: the pair shows that the combo box reports the
        // popover's state.
        QCOMPARE(m_atspi.states(picker).mismatch({ATSPI_STATE_ENABLED, ATSPI_STATE_COLLAPSED}), QString());

        // Opened by a screen reader's Press: the rows are list items under the application.
        QVERIFY(m_atspi.doAction(picker, QStringLiteral("Press")));
        // Declared outside the macro because QTRY_VERIFY evaluates its expression repeatedly; the
        // object found by the last try is kept for the checks and the Press below.
        AtspiObject large;
        QTRY_VERIFY((large = m_atspi.find(app, ATSPI_ROLE_LIST_ITEM, QStringLiteral("Echo Large"))) != AtspiObject());
        const AtspiObject small = m_atspi.find(app, ATSPI_ROLE_LIST_ITEM, QStringLiteral("Echo Small"));
        const AtspiObject retired = m_atspi.find(app, ATSPI_ROLE_LIST_ITEM, QStringLiteral("Retired"));
        QVERIFY2(!small.isNull() && !retired.isNull(), qPrintable(m_atspi.outline(app)));
        QCOMPARE(m_atspi.states(small).mismatch({ATSPI_STATE_SELECTED}), QString());
        QCOMPARE(m_atspi.states(large).mismatch({ATSPI_STATE_ENABLED}, {ATSPI_STATE_SELECTED}), QString());
        // The first list is empty, so only the absence of the enabled state is checked.
        QCOMPARE(m_atspi.states(retired).mismatch({}, {ATSPI_STATE_ENABLED}), QString());
        // The availability note is the last line of the row's details, and the catalog's
        // description the first; the line breaks in both comparisons pin that order.
        QVERIFY(m_atspi.description(retired).endsWith(QStringLiteral("\nCurrently unavailable")));
        QVERIFY(m_atspi.description(large).startsWith(QStringLiteral("Echo Large model\n")));
        QCOMPARE(m_atspi.states(picker).mismatch({ATSPI_STATE_EXPANDED}), QString());
        const AtspiObject search = m_atspi.find(app, ATSPI_ROLE_TEXT, QStringLiteral("Search models"));
        QVERIFY(!search.isNull());

        // Press on an unavailable row does nothing; on an available one it chooses it.
        m_atspi.doAction(retired, QStringLiteral("Press"));
        // Whether the action call reports success is left open; what counts is that the chat keeps
        // its model. The next Press must then lead to a third value, dev/echo-large, so a late
        // change to dev/retired would not pass as success.
        QCOMPARE(model.chat().modelIDText(), QStringLiteral("dev/echo-small"));
        QVERIFY(m_atspi.doAction(large, QStringLiteral("Press")));
        QTRY_COMPARE(model.chat().modelIDText(), QStringLiteral("dev/echo-large"));
        QTRY_COMPARE(m_atspi.text(picker), std::optional<QString>(QStringLiteral("Echo Large")));
        // The rows leave the accessibility tree when the picker closes. Searching by the list item
        // role keeps the combo box itself out of the match.
        QTRY_VERIFY(m_atspi.find(app, ATSPI_ROLE_LIST_ITEM, QStringLiteral("Echo Small")).isNull());
    }

private:
    // Filled by initTestCase() and used by the test function, so it has to live as long as the
    // test object.
    AtspiClient m_atspi;
};

QTEST_MAIN(tst_ComposerScreenReader)
#include "tst_ComposerScreenReader.moc"
