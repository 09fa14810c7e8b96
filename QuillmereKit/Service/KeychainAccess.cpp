#include "QuillmereKit/Service/KeychainAccess.h"

#include "QuillmereKit/Wire/ClientError.h"

#include <libsecret/secret.h>

namespace qm {

namespace {

// Items look like the design's generic passwords: a service and an account name.
const SecretSchema* schema()
{
    static const SecretSchema value = {
        "com.quillmere.Quillmere.GenericPassword",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// Takes ownership of `error`.
ClientError failure(GError* error)
{
    const std::int32_t status = error && error->code != 0 ? std::int32_t(error->code) : -1;
    if (error)
        g_error_free(error);
    return ClientError::keychain(status);
}

bool isMissingItem(const GError* error)
{
    return error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_NO_SUCH_OBJECT;
}

// libsecret neither reads nor removes an item of a locked collection that it could not unlock, and
// answers as if there were no such item. Whether one is there is asked without unlocking.
Result<bool> itemExists(const std::string& service, const std::string& account)
{
    GError* error = nullptr;
    GList* items = secret_password_search_sync(schema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                               service.c_str(), "account", account.c_str(), nullptr);
    if (error) {
        g_list_free_full(items, g_object_unref);
        return failure(error);
    }
    const bool found = items != nullptr;
    g_list_free_full(items, g_object_unref);
    return found;
}

ClientError locked() { return ClientError::keychain(SECRET_ERROR_IS_LOCKED); }

} // namespace

Result<std::optional<std::string>> KeychainAccess::read(const std::string& service, const std::string& account)
{
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service.c_str(),
                                                            "account", account.c_str(), nullptr);
    if (error) {
        if (isMissingItem(error)) {
            g_error_free(error);
            return std::optional<std::string>();
        }
        return failure(error);
    }
    if (!value) {
        QM_TRY(const bool exists, itemExists(service, account));
        if (exists)
            return locked(); // there, but locked: not an absent token
        return std::optional<std::string>();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::optional<std::string> data(std::string(bytes ? bytes : "", bytes ? length : 0));
    secret_value_unref(value);
    return data;
}

Result<void> KeychainAccess::write(const std::string& data, const std::string& service, const std::string& account,
                                   const std::string& label)
{
    SecretValue* value = secret_value_new(data.data(), gssize(data.size()), "application/octet-stream");
    GError* error = nullptr;
    // Storing under the same attributes replaces the secret of the existing item.
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                              nullptr, &error, "service", service.c_str(), "account",
                                                              account.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored || error)
        return failure(error);
    return {};
}

Result<void> KeychainAccess::remove(const std::string& service, const std::string& account)
{
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "account", account.c_str(),
                               nullptr);
    if (error) {
        if (!isMissingItem(error))
            return failure(error);
        g_error_free(error);
    }
    // A locked item is skipped without an error; the token must not survive a reported removal.
    QM_TRY(const bool remains, itemExists(service, account));
    if (remains)
        return locked();
    return {};
}

} // namespace qm
