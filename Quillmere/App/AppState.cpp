/*
 * Builds the application model once at start and keeps either the model or the reason there is
 * none. Of the failures, an unusable service address is singled out, because the person can mend
 * it; for that one a sentence tells which address was tried and where it was set.
 */
#include "AppState.h"

#include "Quillmere/Design/AppStorage.h"

#include "QuillmereKit/Service/Configuration.h"
#include "QuillmereKit/Storage/LocalKeyStore.h"
#include "QuillmereKit/Support/UserDefaults.h"
#include "QuillmereKit/Wire/ClientError.h"

#include <QDir>
#include <QString>

#include <string>

namespace qm::ui {

namespace {

// An address of any length, from the person's own environment or file, shown within a few lines.
QString shownAddress(const std::string& text)
{
    // Counted in UTF-16 units, as QString counts, and without the ellipsis added after a cut.
    constexpr qsizetype most = 200;
    QString address = QString::fromStdString(text);
    if (address.size() <= most)
        return address;
    // A cut between the halves of a surrogate pair would leave a broken character. If unit 199 is
    // a high surrogate, 199 units are kept, otherwise 200.
    address.truncate(address.at(most - 1).isHighSurrogate() ? most - 1 : most);
    return address + QChar(0x2026);
}

// The sentence that names the address the application could not use and where it was set.
QString invalidAddressDetail(const Configuration::Candidate& tried, QString settingsFile)
{
    // The slash is part of the prefix, so with the home "/home/user" a file under "/home/user2" is
    // left alone, while "/home/user/a.ini" becomes "~/a.ini".
    const QString home = QDir::homePath() + QLatin1Char('/');
    if (settingsFile.startsWith(home))
        settingsFile = QStringLiteral("~/") + settingsFile.mid(home.size());
    const QString variable = QString::fromUtf8(Configuration::environmentKey.data(), qsizetype(Configuration::environmentKey.size()));
    const QString key = QString::fromUtf8(Configuration::defaultsKey.data(), qsizetype(Configuration::defaultsKey.size()));
    switch (tried.source) {
    case Configuration::Source::environment:
        if (tried.text.empty())
            return AppState::tr("The environment variable %1 is set, but empty.").arg(variable);
        // Both values go into one arg() call, which fills the places in a single pass. Chained
        // calls would take a "%2" inside the address for a place to fill.
        return AppState::tr("The address \u201C%1\u201D comes from the environment variable %2.").arg(shownAddress(tried.text), variable);
    case Configuration::Source::defaults:
        if (tried.text.empty())
            return AppState::tr("The setting %1 in %2 is empty.").arg(key, settingsFile);
        return AppState::tr("The address \u201C%1\u201D comes from the setting %2 in %3.").arg(shownAddress(tried.text), key, settingsFile);
    // The built-in address was set by nobody, so there is no place to name and the detail stays
    // empty.
    case Configuration::Source::production:
        break;
    }
    return {};
}

} // namespace

// The other constructor runs first and does the building, so m_invalidAddress is settled when this
// body reads it.
AppState::AppState(QObject* parent) : AppState(&AppState::buildApplicationModel, parent)
{
    // Built as the application builds it: the address came from this process's environment or the
    // standard settings file.
    if (m_invalidAddress) {
        // The same settings that buildApplicationModel() passes on, so the candidate is looked up
        // where the model's options pointed.
        const UserDefaults& defaults = AppStorage::instance().defaults();
        m_errorDetail = invalidAddressDetail(Configuration::candidate(Configuration::processEnvironment(), defaults),
                                             defaults.filePath());
    }
}

AppState::AppState(const Builder& build, QObject* parent) : QObject(parent)
{
    auto built = build();
    if (built) {
        m_model = std::move(*built);
    } else {
        m_errorMessage = built.error().description();
        const auto* client = built.error().as<ClientError>();
        // An error of another kind gives a null pointer here, and the flag stays false.
        m_invalidAddress = client && client->code == ClientError::Code::configuration;
    }
}

AppState::~AppState() = default;

QString AppState::errorMessageText() const
{
    return m_errorMessage ? QString::fromStdString(*m_errorMessage) : QString();
}

Result<std::unique_ptr<ApplicationModel>> AppState::buildApplicationModel()
{
    ApplicationModel::Options options;
    options.localKeys = std::make_shared<KeychainLocalKeyStore>();
    // Points at the storage's own object, which has to outlive the model built from it.
    options.defaults = &AppStorage::instance().defaults();
    return ApplicationModel::make(std::move(options));
}

} // namespace qm::ui
