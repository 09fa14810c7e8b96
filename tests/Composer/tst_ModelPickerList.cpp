// The model picker's list over a catalog loaded from the development service: filtering, the one
// highlight that skips unavailable models and wraps, the commit rule, the height rule, the button's
// width rule and texts, and each row's tooltip, under QAbstractItemModelTester.

#include "Quillmere/Composer/ModelPickerButtonModel.h"
#include "Quillmere/Composer/ModelPickerListModel.h"

#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Support/UserDefaults.h"

#include "common/AwaitTask.h"
#include "common/ServiceFixture.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qm;
using namespace qm::test;
using qm::ui::ModelPickerButtonModel;
using qm::ui::ModelPickerListModel;

namespace {

// Leaves out capabilities, context size and prices. An entry parses without them, as the details
// test's first case also shows.
nlohmann::ordered_json model(const std::string& id, const std::string& name, bool available,
                             const std::string& description = "A model.")
{
    return {{"id", id},
            {"display_name", name},
            {"available", available},
            {"description", description},
            {"max_output_tokens", 4096},
            {"default_output_tokens", 1024}};
}

// Alpha, Beta, Gamma available; Delta unavailable (between them in the service's order); Epsilon available.
nlohmann::ordered_json testCatalog()
{
    // The descriptions are chosen for the filter test: "fast" occurs in Alpha's and Epsilon's,
    // "retired" only in Delta's. The positions matter too, because a later test removes Gamma by
    // its index, 3.
    return {{"models",
             {model("a", "Alpha", true, "Fast and small"), model("d", "Delta", false, "Retired"),
              model("b", "Beta", true, "Careful reasoning"), model("g", "Gamma", true, "Large context"),
              model("e", "Epsilon", true, "Fast code")}}};
}

// Members are destroyed in reverse order, so the store goes first, before the defaults and the
// client it was built with. Keep it declared last.
struct LoadedCatalog {
    LoadedCatalog()
    {
        fixture.service.setCatalog(testCatalog());
        store = std::make_unique<CatalogStore>(*fixture.client, defaults);
        (void)awaitTask(store->refresh());
        // A constructor cannot report a failed test to its caller, and every later row index
        // assumes five models, so a short load ends the run.
        if (store->models().size() != 5)
            qFatal("the catalog did not load");
    }
    ServiceFixture fixture;
    QTemporaryDir folder;
    // Kept in the temporary folder, so the user's own settings are not touched. The folder must be
    // declared before it, since this initializer uses its path.
    UserDefaults defaults{folder.filePath(QStringLiteral("defaults.conf"))};
    std::unique_ptr<CatalogStore> store;
};

// The ids in row order, so one comparison checks both the filter and the sorting.
QStringList ids(const ModelPickerListModel& list)
{
    QStringList out;
    for (const auto& row : list.rows())
        out << QString::fromStdString(row.id);
    return out;
}

} // namespace

class tst_ModelPickerList : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The expected heights fit 56 per row plus 8, with 32 more when there are unavailable models.
    // The result is capped at 424 and at the screen's height less 290, but does not go below 64.
    void listHeight_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("unavailable");
        QTest::addColumn<qreal>("screen"); // negative: no screen
        QTest::addColumn<qreal>("expected");
        QTest::addRow("one model") << 1 << false << 1000.0 << 64.0;
        // 4 × 56 + 8 = 232, and 32 for the unavailable part makes 264.
        QTest::addRow("three and one unavailable") << 4 << true << 1000.0 << 264.0;
        // Ten rows would need 568; the screen would allow 710, so the fixed cap of 424 decides.
        QTest::addRow("ten on a tall screen") << 10 << false << 1000.0 << 424.0;
        // Here the screen decides: 500 − 290 = 210.
        QTest::addRow("ten on a 500 screen") << 10 << false << 500.0 << 210.0;
        // 300 − 290 would leave 10, so the lower bound of 64 applies. At 354 the two are equal.
        QTest::addRow("ten below 354") << 10 << false << 300.0 << 64.0;
        // With no screen the cap is 190. The two rows of the next case need only 120 and stay
        // below it.
        QTest::addRow("ten without a screen") << 10 << false << -1.0 << 190.0;
        QTest::addRow("two without a screen") << 2 << false << -1.0 << 120.0;
    }

    void listHeight()
    {
        QFETCH(int, rows);
        QFETCH(bool, unavailable);
        QFETCH(qreal, screen);
        QFETCH(qreal, expected);
        // The table's negative marker becomes an empty optional here; the function itself is not
        // given a negative height.
        QCOMPARE(ModelPickerListModel::listHeightFor(rows, unavailable, screen >= 0 ? std::optional(screen) : std::nullopt),
                 expected);
    }

    // The width is the smallest of 400, the window less 24 and the screen less 24; an unknown
    // value sets no limit.
    void popoverWidth_data()
    {
        QTest::addColumn<qreal>("window"); // negative: unknown
        QTest::addColumn<qreal>("screen");
        QTest::addColumn<qreal>("expected");
        QTest::addRow("unknown window") << -1.0 << -1.0 << 400.0;
        QTest::addRow("300 wide window") << 300.0 << 1920.0 << 276.0;
        QTest::addRow("wide window and screen") << 1280.0 << 1920.0 << 400.0;
        // The screen can be the tighter limit even under a wide window: 350 − 24 = 326.
        QTest::addRow("narrow screen") << 1280.0 << 350.0 << 326.0;
        // 20 − 24 = −4 is passed on as it is: unlike the height, the width has no minimum.
        QTest::addRow("no lower bound") << 20.0 << 1920.0 << -4.0;
    }

    void popoverWidth()
    {
        QFETCH(qreal, window);
        QFETCH(qreal, screen);
        QFETCH(qreal, expected);
        // Turns the table's negative marker into an empty optional for both arguments.
        const auto known = [](qreal v) { return v >= 0 ? std::optional(v) : std::nullopt; };
        QCOMPARE(ModelPickerButtonModel::popoverWidthFor(known(window), known(screen)), expected);
    }

    void details_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        // An empty description still takes up its line, so the text starts with a line break. Each
        // missing price or size gets its own "Not provided".
        QTest::addRow("nothing provided")
            << QByteArray(R"({"id":"x","display_name":"X","available":true,"description":"",)"
                          R"("max_output_tokens":1,"default_output_tokens":1})")
            << "\nNot provided input \u00B7 Not provided output per 1M tokens \u00B7 Not provided context tokens";
        // Fixes the order of the lines: description, prices and context, one line per capability,
        // then the availability note. 200000 is printed with a thousands separator.
        QTest::addRow("prices, context, both capabilities, unavailable")
            << QByteArray(R"({"id":"x","display_name":"X","available":false,"description":"Big",)"
                          R"("capabilities":{"tool_calling":true,"response_format":true},"context_tokens":200000,)"
                          R"("pricing":{"input_usd_per_mtok":"3","output_usd_per_mtok":"15"},)"
                          R"("max_output_tokens":1,"default_output_tokens":1})")
            << "Big\n$3 input \u00B7 $15 output per 1M tokens \u00B7 200,000 context tokens\nTool calling\n"
               "JSON response format\nCurrently unavailable";
        // A capability set to false adds no line, just like an absent one, and the two prices fall
        // back independently of each other.
        QTest::addRow("input price only, capabilities off")
            << QByteArray(R"({"id":"x","display_name":"X","available":true,"description":"D",)"
                          R"("capabilities":{"tool_calling":false,"response_format":false},)"
                          R"("pricing":{"input_usd_per_mtok":"0.25"},"max_output_tokens":1,"default_output_tokens":1})")
            << "D\n$0.25 input \u00B7 Not provided output per 1M tokens \u00B7 Not provided context tokens";
    }

    void details()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        // Goes through the real parser, so the cases also cover which fields may be absent. The
        // result is dereferenced only after ok().
        auto parsed = CatalogModel::fromJson(Json::parse(json.toStdString()));
        QVERIFY(parsed.ok());
        QCOMPARE(QString::fromStdString(ModelPickerListModel::details(*parsed)), expected);
    }

    // The list starts on the chat's model; the arrows skip the unavailable row and wrap; typing narrows
    // the list and moves the highlight only when it must; the pointer and Return commit only available
    // models; rows change one by one.
    void highlightAndCommit()
    {
        // Declared before the list, which is given a raw pointer to the store; the store therefore
        // outlives it.
        LoadedCatalog loaded;
        ModelPickerListModel list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // Created before the catalog is set, so the final count of zero covers the first fill,
        // every filter change and the refresh.
        QSignalSpy resets(&list, &QAbstractItemModel::modelReset);
        QSignalSpy committed(&list, &ModelPickerListModel::committed);
        list.setCatalog(loaded.store.get());
        list.setSelectedID(QStringLiteral("g"));
        // The service sends a, d, b, g, e. Available models keep that order and unavailable ones
        // follow, so Delta moves from second place to last.
        QCOMPARE(ids(list), (QStringList{"a", "b", "g", "e", "d"}));
        QCOMPARE(list.highlightedID(), QStringLiteral("g"));
        // Marks the row where the unavailable group begins; the last available row, just before
        // it, must not carry the mark.
        QVERIFY(list.rows()[4].startsUnavailable);
        QVERIFY(!list.rows()[3].startsUnavailable);
        QVERIFY(list.rows()[2].selected);
        // For the chat's model "Selected" takes the place of "Available".
        QCOMPARE(list.data(list.index(2), ModelPickerListModel::AccessibleValueRole).toString(), QStringLiteral("Selected"));
        QCOMPARE(list.data(list.index(0), ModelPickerListModel::AccessibleValueRole).toString(), QStringLiteral("Available"));
        QCOMPARE(list.data(list.index(4), ModelPickerListModel::AccessibleValueRole).toString(),
                 QStringLiteral("Currently unavailable"));
        QCOMPARE(list.data(list.index(4), ModelPickerListModel::CaptionRole).toString(),
                 QStringLiteral("Currently unavailable \u00B7 Retired"));

        list.move(+1);
        QCOMPARE(list.highlightedID(), QStringLiteral("e"));
        list.move(+1); // past the last available: wraps, never onto Delta
        QCOMPARE(list.highlightedID(), QStringLiteral("a"));
        list.move(-1);
        QCOMPARE(list.highlightedID(), QStringLiteral("e"));
        // The index counts the sorted rows, so Epsilon is at 3, not at its place 4 in the
        // service's order.
        QCOMPARE(list.highlightedRow(), 3);

        // The pointer over the unavailable row leaves the highlight; over an available one takes it.
        list.hover(QStringLiteral("d"));
        QCOMPARE(list.highlightedID(), QStringLiteral("e"));
        list.hover(QStringLiteral("b"));
        QCOMPARE(list.highlightedID(), QStringLiteral("b"));

        // Typing: "fast" keeps Alpha and Epsilon; the highlight moves to the first available match.
        list.setQuery(QStringLiteral("FAST"));
        // The match ignores case and reaches into descriptions: neither name contains "fast".
        QCOMPARE(ids(list), (QStringList{"a", "e"}));
        // The highlight was on Beta, which the filter removed, so it falls back to the first
        // available row.
        QCOMPARE(list.highlightedID(), QStringLiteral("a"));
        // Moves on to Epsilon, so that the narrower query can show that the highlight is kept and
        // not set back to the first row.
        list.move(+1);
        list.setQuery(QStringLiteral("fast c")); // still visible: kept
        QCOMPARE(list.highlightedID(), QStringLiteral("e"));
        // Only an unavailable match: nothing highlighted, arrows and Return do nothing.
        list.setQuery(QStringLiteral("retired"));
        QCOMPARE(ids(list), QStringList{"d"});
        QCOMPARE(list.highlightedID(), QString());
        list.move(+1);
        QCOMPARE(list.highlightedID(), QString());
        // With no highlight there is nothing to commit, and choose() refuses an unavailable id
        // even when it is named directly. Neither may emit the signal.
        list.commit();
        list.choose(QStringLiteral("d"));
        QCOMPARE(committed.size(), 0);
        // No match at all; spaces only show everything.
        list.setQuery(QStringLiteral("zzz"));
        QCOMPARE(list.count(), 0);
        QCOMPARE(list.emptyText(), QStringLiteral("No matching models"));
        list.setQuery(QStringLiteral("   "));
        // A query of spaces filters nothing, so all five rows return, the unavailable one
        // included.
        QCOMPARE(list.count(), 5);
        QCOMPARE(list.emptyText(), QString());

        // The highlight was lost while nothing available matched. When the rows return it goes to
        // the first available one, Alpha, and not back to the chat's model, Gamma.
        list.commit();
        QCOMPARE(committed.size(), 1);
        QCOMPARE(committed.front().front().toString(), QStringLiteral("a"));
        // Commits the given id whatever the highlight is; it is still on Alpha here.
        list.choose(QStringLiteral("g"));
        QCOMPARE(committed.size(), 2);
        QCOMPARE(committed.back().front().toString(), QStringLiteral("g"));

        // A refresh that removes the highlighted model moves the highlight to the first available one.
        list.hover(QStringLiteral("g"));
        auto smaller = testCatalog();
        // Index 3 in the service's order is Gamma, the model highlighted just before.
        smaller["models"].erase(3);
        loaded.fixture.service.setCatalog(smaller);
        (void)awaitTask(loaded.store->refresh());
        // The list follows the store's refresh by itself; setCatalog() is not called again.
        QCOMPARE(ids(list), (QStringList{"a", "b", "e", "d"}));
        QCOMPARE(list.highlightedID(), QStringLiteral("a"));
        QCOMPARE(resets.size(), 0);
    }

    // The chat's model unavailable: its row is checked but the highlight starts on the first available
    // model; an empty catalog lists nothing and says so.
    void startingPoints()
    {
        LoadedCatalog loaded;
        ModelPickerListModel list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::QtTest);
        // The selection is set before the catalog here, the other way round from the test above.
        // The starting highlight must come out right in either order.
        list.setSelectedID(QStringLiteral("d"));
        list.setCatalog(loaded.store.get());
        QCOMPARE(list.highlightedID(), QStringLiteral("a"));
        // Selected and highlighted are separate marks: the chat's unavailable model keeps its
        // check mark, while the highlight needs a row that can be committed.
        QVERIFY(list.rows()[4].selected);
        QVERIFY(!list.rows()[4].highlighted);

        // Never given a catalog, so every call below has to cope without a store.
        ModelPickerListModel empty;
        QAbstractItemModelTester emptyTester(&empty, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(empty.emptyText(), QStringLiteral("No models available"));
        empty.setQuery(QStringLiteral(" "));
        // The empty text depends on whether a query has been entered, and a single space is enough
        // to change it, although spaces do not filter.
        QCOMPARE(empty.emptyText(), QStringLiteral("No matching models"));
        // Without rows there is no highlight, so this has nothing to commit and must leave the
        // list as it is.
        empty.commit();
        QCOMPARE(empty.highlightedID(), QString());
    }
};

QTEST_MAIN(tst_ModelPickerList)
#include "tst_ModelPickerList.moc"
