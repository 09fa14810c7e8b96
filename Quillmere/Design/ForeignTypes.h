#pragma once

#include "QuillmereKit/Chat/ChatSession.h"
#include "QuillmereKit/Desktop/DesktopPreferences.h"
#include "QuillmereKit/Service/APIClient.h"
#include "QuillmereKit/Service/AccountModel.h"
#include "QuillmereKit/Service/CatalogStore.h"
#include "QuillmereKit/Service/DesktopAuth.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The core's objects that views are handed, named for QML so that a view's inputs and a view model's
// properties can carry their real types, and qmllint and the QML compiler check what is read from
// them. The core knows nothing of QML; it is registered here, in the lowest module every screen
// imports. None is made in QML: the application model builds them all.
namespace qm::ui::foreign {

struct ChatSession {
    Q_GADGET
    QML_FOREIGN(qm::ChatSession)
    QML_NAMED_ELEMENT(ChatSession)
    QML_UNCREATABLE("The application model makes each chat's session.")
};

struct CatalogStore {
    Q_GADGET
    QML_FOREIGN(qm::CatalogStore)
    QML_NAMED_ELEMENT(CatalogStore)
    QML_UNCREATABLE("The application model keeps the one catalog.")
};

struct AccountModel {
    Q_GADGET
    QML_FOREIGN(qm::AccountModel)
    QML_NAMED_ELEMENT(AccountModel)
    QML_UNCREATABLE("The application model keeps the one account.")
};

struct DesktopAuth {
    Q_GADGET
    QML_FOREIGN(qm::DesktopAuth)
    QML_NAMED_ELEMENT(DesktopAuth)
    QML_UNCREATABLE("The application model keeps the one sign-in.")
};

struct APIClient {
    Q_GADGET
    QML_FOREIGN(qm::APIClient)
    QML_NAMED_ELEMENT(APIClient)
    QML_UNCREATABLE("The application model keeps the one client of the service.")
};

struct DesktopPreferences {
    Q_GADGET
    QML_FOREIGN(qm::DesktopPreferences)
    QML_NAMED_ELEMENT(DesktopPreferences)
    QML_UNCREATABLE("The process keeps one set of desktop preferences.")
};

} // namespace qm::ui::foreign
