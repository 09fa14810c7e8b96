#pragma once

#include "QuillmereKit/Async/Cancellation.h"
#include "QuillmereKit/Service/BugReportError.h"
#include "QuillmereKit/Support/Result.h"
#include "QuillmereKit/Support/Uuid.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm {

// One file attached to a bug report. The identifier is for lists on screen and is never sent.
struct BugReportFile {
    BugReportFile(std::string name, std::string mediaType, QByteArray data);

    Uuid id;
    std::string name;
    std::string mediaType;
    QByteArray data;

    std::int64_t size() const { return data.size(); }
};

// What a bug report says about this installation.
struct BugReportDiagnostics {
    std::string appVersion;
    std::string appBuild;
    std::string osVersion;
    std::string architecture;
    std::optional<std::string> selectedModelID;

    static BugReportDiagnostics current(std::optional<std::string> selectedModelID);
};

// The limits of a bug report and the three steps that make its request body: reading the chosen files,
// checking them and encoding the body. All three block; callers run them off the GUI thread.
struct BugReportRequest {
    static constexpr std::size_t maxFiles = 5;
    static constexpr std::int64_t maxFileBytes = 10'485'760;
    static constexpr std::int64_t maxTotalBytes = 20'971'520;
    static constexpr std::size_t maxDescriptionBytes = 16'384;

    // `existing` followed by one file per address, in order; nothing on any failure. Fails with a
    // BugReportError, a CancellationError (checked before each file) or a SystemError from a read.
    static Result<std::vector<BugReportFile>> read(const QList<QUrl>& urls, const std::vector<BugReportFile>& existing,
                                                   const CancellationToken& cancellation = {});

    // The first rule the list breaks, in the order: count, then each file's name and size, then the total.
    static Result<void> validate(const std::vector<BugReportFile>& files);

    // Whether the description may be sent: UTF-8 with more than white space, of at most
    // maxDescriptionBytes bytes; BugReportError::description otherwise.
    static Result<void> validateDescription(const std::string& description);

    // The compact JSON body: members in a fixed order, "/" never escaped, contents in standard base64.
    static Result<QByteArray> encode(const std::string& description, const BugReportDiagnostics& diagnostics,
                                     const std::vector<BugReportFile>& files);
};

} // namespace qm
