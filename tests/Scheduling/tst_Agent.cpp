/*
 * Checks agents purely in memory: their JSON form, the list rules behind AgentStore::validate and
 * insert, and the conversion between an agent and the text fields of AgentDraft. The helpers build
 * a valid agent and a small catalog, and the tests bend a copy of these, so a verdict points at
 * what was changed. Functions ending in _data fill a table, and Qt Test runs the function of the
 * same name once for each row. The constants are shared but never changed, so the tests do not
 * depend on their order.
 */
#include "QuillmereKit/Scheduling/AgentDraft.h"
#include "QuillmereKit/Scheduling/AgentStore.h"
#include "QuillmereKit/Scheduling/EditorValidationError.h"
#include "QuillmereKit/Service/LocalPrivacyError.h"
#include "QuillmereKit/Wire/Agent.h"
#include "QuillmereKit/Wire/Catalog.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace qm;

namespace {

// Fixed ids rather than random ones, because codesAgents compares whole JSON text. The result of
// parse is dereferenced unchecked, so these literals must stay well formed.
const Uuid agentA = *Uuid::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
const Uuid projectA = *Uuid::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

// The default argument is evaluated afresh at each call, so agents made without an id differ in
// their ids while every other field is equal. The list of 100 agents relies on this to hold no
// duplicates.
Agent agent(Uuid id = Uuid::random())
{
    return Agent{id, "Researcher", "Be thorough.", "vendor/model", std::nullopt, std::nullopt};
}

CatalogModel model(const char* id, bool available)
{
    CatalogModel m;
    m.id = id;
    m.available = available;
    return m;
}

// "vendor/dup" is listed twice with the unavailable entry first, so a search that stops at the
// first matching id would wrongly refuse it. "vendor/old" is listed but unavailable, which is a
// different case from an id that is absent.
const std::vector<CatalogModel> catalog = {model("vendor/model", true), model("vendor/old", false),
                                           model("vendor/dup", false), model("vendor/dup", true)};

} // namespace

class TestAgent : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void codesAgents()
    {
        Agent a = agent(agentA);
        // Unset optionals must leave no key behind, not a null. The keys come out in alphabetical
        // order, so the expected text is written that way.
        QCOMPARE(a.toJson().dump(), std::string(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"Researcher",)"
                                                R"("instructions":"Be thorough.","model":"vendor/model"})"));
        a.temperature = 0.7;
        a.projectID = projectA;
        // The round trip goes through text, and the == below is exact, so 0.7 has to be written
        // with enough digits to read back as the same double.
        const auto encoded = encodeJson(Agent::listToJson({a}));
        QVERIFY(encoded);
        const auto back = Agent::listFromJson(*parseJson(*encoded));
        QVERIFY(back);
        QCOMPARE(back->size(), std::size_t(1));
        QVERIFY(back->front() == a);

        // Reading is more tolerant than writing: a lowercase id equals the uppercase one, null
        // counts as unset, and the unknown key "colour" is skipped.
        const auto lenient = Agent::fromJson(*parseJson(
            R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"n","instructions":"","model":"m",)"
            R"("temperature":null,"projectID":null,"colour":1})"));
        QVERIFY(lenient);
        QVERIFY(!lenient->temperature && !lenient->projectID);
        QCOMPARE(lenient->id, agentA);
        // An empty "instructions" passed above, but a missing one is refused. Below, a temperature
        // given as a string is refused too, rather than dropped or converted.
        QVERIFY(!Agent::fromJson(*parseJson(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n","model":"m"})")));
        QVERIFY(!Agent::fromJson(
            *parseJson(R"({"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","name":"n","instructions":"","model":"m","temperature":"1"})")));
        QVERIFY(!Agent::listFromJson(*parseJson(R"({"agents":[]})")));
    }

    void validatesTheList_data()
    {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<bool>("valid");
        QTest::addRow("one agent") << "" << true;
        QTest::addRow("100 agents") << "100" << true;
        QTest::addRow("101 agents") << "101" << false;
        QTest::addRow("repeated id") << "duplicate" << false;
        QTest::addRow("blank name") << "blank name" << false;
        QTest::addRow("name of 800 bytes") << "name 800" << true;
        QTest::addRow("name of 801 bytes") << "name 801" << false;
        // One blank is enough for a model, whereas a name made only of blanks is refused. The two
        // fields follow different rules.
        QTest::addRow("model of one blank") << "blank model" << true;
        QTest::addRow("empty model") << "empty model" << false;
        QTest::addRow("model of 257 bytes") << "model 257" << false;
        QTest::addRow("instructions of 16384 bytes") << "instructions 16384" << true;
        QTest::addRow("instructions of 16385 bytes") << "instructions 16385" << false;
        QTest::addRow("temperature 0") << "t 0" << true;
        QTest::addRow("temperature 2") << "t 2" << true;
        QTest::addRow("temperature 2.0001") << "t 2.0001" << false;
        QTest::addRow("temperature -0.1") << "t -0.1" << false;
        QTest::addRow("temperature infinity") << "t inf" << false;
        QTest::addRow("temperature NaN") << "t nan" << false;
    }
    void validatesTheList()
    {
        QFETCH(QString, variant);
        QFETCH(bool, valid);
        std::vector<Agent> list = {agent()};
        if (variant == "100" || variant == "101") {
            // The list already holds one agent, so this adds 99 or 100 more. They all share one
            // name, which shows that only ids must be unique.
            while (list.size() < std::size_t(variant.toInt()))
                list.push_back(agent());
        } else if (variant == "duplicate") {
            list.push_back(agent(list[0].id));
        } else if (variant == "blank name") {
            // U+3000 is the ideographic space, so the blank check has to know Unicode white space
            // and not just the ASCII kind.
            list[0].name = " \n\u3000";
        } else if (variant.startsWith("name ")) {
            // 400 two-byte characters, then ASCII letters up to the size.
            list[0].name.clear();
            for (int i = 0; i < 400; ++i)
                list[0].name += "\u00e9";
            // For "name 801", mid(5) gives 801 and one 'x' is added: 401 characters but 801 bytes.
            // A limit that counted characters would let it through.
            list[0].name += std::string(std::size_t(variant.mid(5).toInt() - 800), 'x');
        } else if (variant == "blank model") {
            list[0].model = " ";
        } else if (variant == "empty model") {
            list[0].model.clear();
        } else if (variant == "model 257") {
            list[0].model = std::string(257, 'm');
        } else if (variant.startsWith("instructions ")) {
            list[0].instructions = std::string(std::size_t(variant.mid(13).toInt()), 'i');
        } else if (variant.startsWith("t ")) {
            // NaN compares false with everything, so a range check written as "below 0 or above 2"
            // would accept it. That is why it has a row beside infinity.
            const QString t = variant.mid(2);
            list[0].temperature = t == "inf" ? std::numeric_limits<double>::infinity()
                : t == "nan"                 ? std::numeric_limits<double>::quiet_NaN()
                                             : t.toDouble();
        }
        const auto result = AgentStore::validate(list);
        QCOMPARE(result.ok(), valid);
        if (!valid) {
            // The pointer is null when the error is of another type. QVERIFY leaves the function
            // on failure, so it has to come before the line that dereferences it.
            QVERIFY(result.error().as<LocalPrivacyError>());
            QCOMPARE(result.error().as<LocalPrivacyError>()->kind, LocalPrivacyError::invalidRecord);
        }
    }

    void insertReplacesInPlaceOrAppends()
    {
        // The agent to be replaced sits in the middle, so removing it and appending the new one
        // would show up as a wrong order.
        std::vector<Agent> list = {agent(), agent(agentA), agent()};
        Agent changed = agent(agentA);
        changed.name = "Changed";
        AgentStore::insert(changed, list);
        QCOMPARE(list.size(), std::size_t(3));
        QCOMPARE(list[1].name, std::string("Changed"));
        const Agent added = agent();
        AgentStore::insert(added, list);
        QCOMPARE(list.size(), std::size_t(4));
        QVERIFY(list.back() == added);
    }

    void draftOpensAnAgent()
    {
        const AgentDraft fresh(std::nullopt, "vendor/model");
        QVERIFY(fresh.name.empty() && fresh.instructions.empty() && fresh.temperature.empty());
        QCOMPARE(fresh.model, std::string("vendor/model"));
        QVERIFY(!fresh.projectID);
        // Two drafts opened without an agent must not share an id, or saving the second would
        // replace the first.
        QVERIFY(fresh.id != AgentDraft(std::nullopt, "vendor/model").id);

        Agent existing = agent(agentA);
        existing.temperature = 1.0;
        existing.projectID = projectA;
        // The second argument is only the model for a new draft. An existing agent keeps its own,
        // so "vendor/other" must not appear.
        const AgentDraft draft(existing, "vendor/other");
        QCOMPARE(draft.id, agentA);
        QCOMPARE(draft.model, std::string("vendor/model"));
        QCOMPARE(draft.temperature, std::string("1.0"));
        QCOMPARE(draft.projectID, std::optional<Uuid>(projectA));
        // Opening and validating without an edit must give back an equal agent, including the
        // temperature that went through the text "1.0".
        const auto unchanged = draft.validated(catalog);
        QVERIFY(unchanged);
        QVERIFY(*unchanged == existing);

        existing.temperature.reset();
        const auto without = AgentDraft(existing, "").validated(catalog);
        QVERIFY(without && !without->temperature);
    }

    void writesTemperaturesAsTheyReadBack_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::addRow("one") << 1.0 << "1.0";
        QTest::addRow("0.7") << 0.7 << "0.7";
        QTest::addRow("two") << 2.0 << "2.0";
        QTest::addRow("zero") << 0.0 << "0.0";
        // The text is the shortest that reads back as the same double: a whole number gets ".0",
        // 0.0001 stays plain, and 0.00001 turns to exponent form.
        QTest::addRow("tiny") << 0.00001 << "1e-05";
        QTest::addRow("0.0001") << 0.0001 << "0.0001";
        QTest::addRow("third") << 1.0 / 3.0 << "0.3333333333333333";
    }
    void writesTemperaturesAsTheyReadBack()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(AgentDraft::temperatureText(value)), text);
    }

    void validatesTheDraft_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("instructions");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("temperature");
        QTest::addColumn<int>("field"); // -1: valid
        QTest::addColumn<QString>("message");
        // The field enumerators travel through an int column, so -1 must stay distinct from all
        // their values.
        const int valid = -1;
        const auto f = [](EditorValidationError::Field field) { return int(field); };
        using F = EditorValidationError::Field;
        const QString longName = QString(400, QChar(0xe9)) + "x";
        // Name and instructions are both empty here, and the name is the one reported. The order
        // of the checks is part of what these rows fix.
        QTest::addRow("new draft") << "" << "" << "vendor/model" << "" << f(F::name) << "Enter a name.";
        QTest::addRow("blank instructions") << "A" << " \n" << "vendor/model" << "" << f(F::instructions)
                                            << "Enter instructions.";
        // The name is 400 * 2 + 1 = 801 bytes and the model is unavailable. The model error wins,
        // so lengths are judged only after it.
        QTest::addRow("model check before the length checks") << longName << "i" << "vendor/old" << "" << f(F::model)
                                                              << "Choose an available model.";
        QTest::addRow("model not in the catalog") << "A" << "i" << "vendor/none" << "" << f(F::model)
                                                  << "Choose an available model.";
        QTest::addRow("later available duplicate counts") << "A" << "i" << "vendor/dup" << "" << valid << "";
        QTest::addRow("name of 801 bytes") << longName << "i" << "vendor/model" << "" << f(F::name)
                                           << "Keep the name within 800 bytes.";
        // With its four spaces the name takes 804 bytes, so it passes only if it is trimmed before
        // it is measured.
        QTest::addRow("name of 800 bytes within spaces") << "  " + QString(400, QChar(0xe9)) + "  " << "i"
                                                         << "vendor/model" << "" << valid << "";
        QTest::addRow("instructions of 16385 bytes") << "A" << QString(16385, 'i') << "vendor/model" << ""
                                                     << f(F::instructions) << "Keep instructions within 16 KiB.";
        QTest::addRow("instructions of 16384 bytes") << "A" << QString(16384, 'i') << "vendor/model" << "" << valid
                                                     << "";
        const QString badTemperature = "Enter a temperature from 0 to 2, or leave blank.";
        // Hexadecimal, exponents, signs and surrounding blanks are all accepted, and blanks alone
        // mean no temperature.
        for (const char* accepted : {"0", "2", "1.5", "1e0", "-0", " 0.5 ", "0x1p0", "+1", "   "})
            QTest::addRow("temperature '%s'", accepted) << "A" << "i" << "vendor/model" << accepted << valid << "";
        // These are out of range, not finite, or not used up by the number: "0.5x" and "1 5" begin
        // with a valid one, so whatever follows it must cause a refusal.
        for (const char* refused : {"2.01", "-0.1", "nan", "inf", "0.5x", "1,5", "1 5", "infinity", "0x"})
            QTest::addRow("temperature '%s'", refused) << "A" << "i" << "vendor/model" << refused << f(F::temperature)
                                                       << badTemperature;
    }
    void validatesTheDraft()
    {
        QFETCH(QString, name);
        QFETCH(QString, instructions);
        QFETCH(QString, model);
        QFETCH(QString, temperature);
        QFETCH(int, field);
        QFETCH(QString, message);
        AgentDraft draft(std::nullopt, model.toStdString());
        draft.name = name.toStdString();
        draft.instructions = instructions.toStdString();
        draft.temperature = temperature.toStdString();
        draft.projectID = projectA;
        const AgentDraft before = draft;
        const auto result = draft.validated(catalog);
        // Validation trims into the agent it returns and leaves the draft alone, whether it
        // succeeds or fails, so the editor's text does not change under the user.
        QVERIFY(draft == before);
        if (field == -1) {
            QVERIFY2(result, result ? "" : result.error().description().c_str());
            // Only the name is trimmed. The instructions come back exactly as typed.
            QCOMPARE(QString::fromStdString(result->name), name.trimmed());
            QCOMPARE(result->instructions, draft.instructions);
            QCOMPARE(result->projectID, std::optional<Uuid>(projectA));
            QCOMPARE(result->temperature.has_value(), !temperature.trimmed().isEmpty());
            return;
        }
        QVERIFY(!result);
        const auto* error = result.error().as<EditorValidationError>();
        QVERIFY(error);
        QCOMPARE(int(error->field), field);
        QCOMPARE(QString::fromStdString(error->message), message);
        QCOMPARE(QString::fromStdString(result.error().description()), message);
    }
};

QTEST_GUILESS_MAIN(TestAgent)
#include "tst_Agent.moc"
