/*
 * Turns the account endpoint's JSON into an Account, reading the nested retention object through
 * its own decoder. The first missing or mistyped required member fails the whole answer, so
 * callers get no partly filled account.
 */
#include "QuillmereKit/Wire/Account.h"

namespace qm {

Result<Account::ZeroRetention> Account::ZeroRetention::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "zero_retention"));
    ZeroRetention retention;
    QM_TRY(retention.enabled, reader.boolean("enabled"));
    return retention;
}

Result<Account> Account::fromJson(const Json& value)
{
    QM_TRY(const auto reader, JsonObjectReader::from(value, "account"));
    Account account;
    QM_TRY(const auto idText, reader.optionalString("id"));
    // An absent id is accepted and stays empty, but text that does not parse is an error, so an
    // empty id here means none was sent.
    if (idText) {
        account.id = Uuid::parse(*idText);
        if (!account.id)
            return decodingError("account.id", "not a UUID");
    }
    QM_TRY(const Json* retention, reader.object("zero_retention"));
    QM_TRY(account.zeroRetention, ZeroRetention::fromJson(*retention));
    QM_TRY(account.email, reader.string("email"));
    QM_TRY(account.balanceUSD, reader.string("balance_usd"));
    QM_TRY(account.heldUSD, reader.string("held_usd"));
    QM_TRY(account.availableUSD, reader.string("available_usd"));
    return account;
}

} // namespace qm
