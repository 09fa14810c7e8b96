/*
 * Checks the state behind a model picker, which is a search query plus the id of the highlighted
 * model. The catalog is passed to each call: filtering lists matches with available models first,
 * moving steps the highlight through the available matches, and reconciling repairs the highlight
 * after the query or highlight has changed. These tests share one constant catalog that
 * deliberately starts with an unavailable model, so catalog order and listed order differ. The
 * remaining tests cover the line that describes a model's prices and context size, including
 * missing values and the smallest 64-bit number.
 */
#include "QuillmereKit/Desktop/ModelPickerState.h"

#include <QTest>

using namespace qm;

namespace {

// Pricing and context size stay at their defaults, which the metadata line reports as "Not
// provided".
CatalogModel model(std::string id, std::string name, bool available, std::string description = "")
{
    CatalogModel value;
    value.id = std::move(id);
    value.displayName = std::move(name);
    value.available = available;
    value.description = std::move(description);
    return value;
}

// Keeps the order, so comparing the lists checks the sorting as well as the matching.
QStringList ids(const std::vector<CatalogModel>& models)
{
    QStringList list;
    for (const auto& entry : models)
        list << QString::fromStdString(entry.id);
    return list;
}

// In catalog order: an unavailable model first.
const std::vector<CatalogModel> catalog = {
    model("old", "Legacy Writer", false, "Retired model"),
    model("fast", "Swift Small", true, "Quick answers"),
    model("deep", "Thinker Large", true, "Careful reasoning for résumés"),
    model("code", "Coder", true, "Writes code"),
    model("gone", "Archived Coder", false, "No longer served"),
};

// The word "none" stands for an empty highlight. No model in the catalog has that id, so the two
// cannot be confused.
QString highlighted(const ModelPickerState& state)
{
    return state.highlightedID ? QString::fromStdString(*state.highlightedID) : QString("none");
}

} // namespace

class TestModelPickerState : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void filtering_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("listed");
        // Available models come first in catalog order (fast, deep, code), then the unavailable
        // ones in catalog order (old, gone), although old opens the catalog.
        QTest::addRow("empty") << "" << QStringList{"fast", "deep", "code", "old", "gone"};
        QTest::addRow("only white space") << " \n\t " << QStringList{"fast", "deep", "code", "old", "gone"};
        QTest::addRow("display name, any case") << "CODER" << QStringList{"code", "gone"};
        QTest::addRow("description") << "reasoning" << QStringList{"deep"};
        QTest::addRow("accents ignored") << "resume" << QStringList{"deep"};
        QTest::addRow("accents in the query") << QString::fromUtf8("Swïft") << QStringList{"fast"};
        QTest::addRow("trimmed") << "  small \n" << QStringList{"fast"};
        // The id "fast" appears in neither "Swift Small" nor "Quick answers", so the list is
        // empty.
        QTest::addRow("identifier alone does not match") << "fast" << QStringList{};
        // The letter is in the name or description of every model but fast, which is the one left
        // out.
        QTest::addRow("unavailable matches listed last") << "o" << QStringList{"deep", "code", "old", "gone"};
    }
    void filtering()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, listed);
        ModelPickerState state;
        state.query = query.toStdString();
        QCOMPARE(ids(state.filtered(catalog)), listed);
    }

    // With an empty query the candidates are fast, deep and code, at positions 0, 1 and 2, and
    // steps wrap modulo 3.
    void movingWrapsAroundTheCandidates_data()
    {
        QTest::addColumn<QString>("from"); // "none" for no highlight
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("to");
        QTest::addRow("last, forward") << "code" << 1 << "fast";
        QTest::addRow("first, back") << "fast" << -1 << "code";
        QTest::addRow("four from the first") << "fast" << 4 << "deep";
        // C++ gives -4 % 3 as -1, which has to be brought into 0 to 2. That makes it position 2,
        // code.
        QTest::addRow("minus four from the first") << "fast" << -4 << "code";
        QTest::addRow("zero stays") << "deep" << 0 << "deep";
        // Without a highlight, a forward or zero step lands on the first candidate and a backward
        // step on the last. A highlight on an unavailable model behaves the same way, as the last
        // two rows show.
        QTest::addRow("none, forward") << "none" << 1 << "fast";
        QTest::addRow("none, zero") << "none" << 0 << "fast";
        QTest::addRow("none, back") << "none" << -1 << "code";
        QTest::addRow("on an unavailable model, back") << "old" << -1 << "code";
        QTest::addRow("on an unavailable model, forward") << "old" << 1 << "fast";
    }
    void movingWrapsAroundTheCandidates()
    {
        QFETCH(QString, from);
        QFETCH(int, step);
        QFETCH(QString, to);
        ModelPickerState state(from == "none" ? std::nullopt : std::optional(from.toStdString()));
        state.move(step, catalog);
        QCOMPARE(highlighted(state), to);
    }

    // The smallest value has no positive counterpart, and adding the largest to a nonzero position
    // overflows, so the step has to be reduced before it is used. Modulo 3 the first move is -2,
    // from fast to deep, and the second is +1, from deep to code. The test itself asks only that
    // some highlight remains.
    void hugeStepsWrapWithoutOverflow()
    {
        ModelPickerState state(std::string("fast"));
        state.move(std::numeric_limits<long long>::min(), catalog);
        QVERIFY(state.highlightedID.has_value());
        state.move(std::numeric_limits<long long>::max(), catalog);
        QVERIFY(state.highlightedID.has_value());
    }

    void withoutCandidatesNothingIsHighlighted()
    {
        ModelPickerState state(std::string("old"));
        // This query matches only the unavailable gone. It would still be listed, but there is no
        // candidate to move to, so the old highlight is cleared.
        state.query = "archived";
        state.move(1, catalog);
        QCOMPARE(highlighted(state), QString("none"));
        // Even the one listed model loses the highlight on reconciling, because it is unavailable.
        state.highlightedID = "gone";
        state.reconcile(catalog);
        QCOMPARE(highlighted(state), QString("none"));
    }

    void reconcilingKeepsACandidateOrTakesTheFirst()
    {
        ModelPickerState state(std::string("deep"));
        state.reconcile(catalog);
        QCOMPARE(highlighted(state), QString("deep"));
        // The query drops deep and matches both code and gone. The highlight goes to code, the
        // first available match.
        state.query = "code";
        state.reconcile(catalog);
        QCOMPARE(highlighted(state), QString("code"));
        state.query = "";
        // The highlight must be emptied by hand. Otherwise code would still be a candidate and
        // reconciling would keep it.
        state.highlightedID.reset();
        state.reconcile(catalog);
        QCOMPARE(highlighted(state), QString("fast"));
    }

    void exactMetadata_data()
    {
        QTest::addColumn<QString>("input");  // "-" for none
        QTest::addColumn<QString>("output");
        QTest::addColumn<qint64>("context"); // -1 for none
        QTest::addColumn<bool>("priced");
        QTest::addColumn<QString>("line");
        QTest::addRow("complete") << "3" << "15" << qint64(131'072) << true
                                  << QString::fromUtf8("$3 input · $15 output per 1M tokens · 131,072 context tokens");
        // Prices are text and are shown as given, so the trailing zero stays and 1e3 is not
        // expanded. A three-digit context size gets no comma.
        QTest::addRow("prices kept exactly") << "0.150" << "1e3" << qint64(999) << true
                                             << QString::fromUtf8("$0.150 input · $1e3 output per 1M tokens · 999 context tokens");
        QTest::addRow("no pricing") << "-" << "-" << qint64(1'000'000) << false
                                    << QString::fromUtf8("Not provided input · Not provided output per 1M tokens · "
                                                         "1,000,000 context tokens");
        // A price missing from existing pricing reads the same as having no pricing at all.
        QTest::addRow("one price, no context") << "2" << "-" << qint64(-1) << true
                                               << QString::fromUtf8("$2 input · Not provided output per 1M tokens · "
                                                                    "Not provided context tokens");
    }
    void exactMetadata()
    {
        QFETCH(QString, input);
        QFETCH(QString, output);
        QFETCH(qint64, context);
        QFETCH(bool, priced);
        QFETCH(QString, line);
        CatalogModel value = model("m", "M", true);
        // The flag separates a model with no pricing from one whose pricing exists but lacks one
        // or both prices.
        if (priced) {
            value.pricing = CatalogModel::Pricing{};
            if (input != "-")
                value.pricing->inputUSDPerMTok = input.toStdString();
            if (output != "-")
                value.pricing->outputUSDPerMTok = output.toStdString();
        }
        if (context >= 0)
            value.contextTokens = context;
        QCOMPARE(QString::fromStdString(CatalogFormatting::exactMetadata(value)), line);
    }

    void hostileContextSizesStillFormat()
    {
        CatalogModel value = model("m", "M", true);
        // Negating this value to format its digits would overflow, so the sign and the comma
        // grouping must work without doing that.
        value.contextTokens = std::numeric_limits<std::int64_t>::min();
        QCOMPARE(QString::fromStdString(CatalogFormatting::exactMetadata(value)),
                 QString::fromUtf8("Not provided input · Not provided output per 1M tokens · "
                                   "-9,223,372,036,854,775,808 context tokens"));
    }
};

QTEST_GUILESS_MAIN(TestModelPickerState)
#include "tst_ModelPickerState.moc"
