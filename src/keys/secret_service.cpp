/*
 * Talks to the Secret Service through libsecret. KeychainEntry reads, clears or stores the legacy
 * item matched by service kService and the ref as account, and load_or_create_store_key fetches or
 * creates the store's random key under its own schema. GLib errors are taken into owning pointers,
 * and classify sorts them into unreachable and other failures; a null result with no error means
 * no matching item.
 */
#include "keys/secret_service.hpp"

#include <memory>

#include <libsecret/secret.h>
#include <sodium.h>

namespace vorn_lib::keys {
namespace {

constexpr const char* kService = "app.vorn";

// Items written by other tools carry no schema name of ours, so only the attributes are matched.
const SecretSchema* legacy_schema()
{
    // The nullptr entry ends the attribute list.
    static const SecretSchema schema = { "app.vorn.LegacyPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        } };
    return &schema;
}

const SecretSchema* key_schema()
{
    // SECRET_SCHEMA_NONE keeps the schema name among the matched attributes, unlike legacy_schema.
    static const SecretSchema schema = { "app.vorn.SecretStoreKey",
        SECRET_SCHEMA_NONE,
        {
            { "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        } };
    return &schema;
}

struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

struct PasswordFree {
    void operator()(gchar* password) const { secret_password_free(password); }
};
using PasswordPtr = std::unique_ptr<gchar, PasswordFree>;

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// No bus, no service, no access to the storage: the keychain cannot be reached.
KeychainError classify(const GError* error)
{
    // A message may be null; the text is then empty.
    std::string text = error->message ? error->message : "";
    bool unreachable = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR
        || (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED);
    return { unreachable ? KeychainFailure::Unreachable : KeychainFailure::Other, std::move(text) };
}

} // namespace

tl::expected<KeychainEntry, KeychainError> open_keychain_entry(const std::string& ref)
{
    // Opening never fails; errors show only when password, remove or set_password talk to the
    // service.
    return KeychainEntry(ref);
}

tl::expected<std::string, KeychainError> KeychainEntry::password() const
{
    GError* raw = nullptr;
    // The trailing nullptr ends the attribute arguments.
    PasswordPtr password(secret_password_lookup_sync(
        legacy_schema(), nullptr, &raw, "service", kService, "account", m_ref.c_str(), nullptr));
    ErrorPtr error(raw);
    if (error)
        return tl::unexpected(classify(error.get()));
    // The lookup returns null with no error when nothing matches, which becomes NoSuchItem.
    if (!password)
        return tl::unexpected(KeychainError { KeychainFailure::NoSuchItem, "No matching entry found in secure storage" });
    return std::string(password.get());
}

tl::expected<void, KeychainError> KeychainEntry::remove() const
{
    GError* raw = nullptr;
    gboolean removed
        = secret_password_clear_sync(legacy_schema(), nullptr, &raw, "service", kService, "account", m_ref.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error)
        return tl::unexpected(classify(error.get()));
    // Clearing returns FALSE with no error when nothing matched.
    if (!removed)
        return tl::unexpected(KeychainError { KeychainFailure::NoSuchItem, "No matching entry found in secure storage" });
    return {};
}

tl::expected<void, KeychainError> KeychainEntry::set_password(const std::string& password) const
{
    GError* raw = nullptr;
    // Example: ref abc gives the label kService followed by " abc".
    std::string label = std::string(kService) + " " + m_ref;
    secret_password_store_sync(legacy_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), password.c_str(), nullptr,
        &raw, "service", kService, "account", m_ref.c_str(), nullptr);
    ErrorPtr error(raw);
    if (error)
        return tl::unexpected(classify(error.get()));
    return {};
}

vorn::Result<SodiumSecretCipher::Key> load_or_create_store_key()
{
    if (sodium_init() < 0)
        return vorn::make_error("加密库初始化失败");
    GError* raw = nullptr;
    // Loading the collections lets the default alias be resolved next.
    ObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &raw));
    ErrorPtr error(raw);
    if (!service)
        return vorn::make_error(error ? error->message : "no Secret Service");
    // Without an unlocked default collection a store would prompt for one; stay plain instead.
    ObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &raw));
    // Each reset frees any earlier error and takes ownership of the new one.
    error.reset(raw);
    if (!collection)
        return vorn::make_error(error ? error->message : "no default collection");
    if (secret_collection_get_locked(collection.get()))
        return vorn::make_error("default collection is locked");

    SodiumSecretCipher::Key key {};
    PasswordPtr stored(secret_password_lookup_sync(key_schema(), nullptr, &raw, "purpose", "secret-store-key", nullptr));
    error.reset(raw);
    if (error)
        return vorn::make_error(error->message);
    if (stored) {
        size_t length = 0;
        std::string_view text(stored.get());
        // The stored text must decode to exactly 32 bytes; anything else is reported as malformed.
        if (sodium_base642bin(key.data(), key.size(), text.data(), text.size(), nullptr, &length, nullptr,
                sodium_base64_VARIANT_ORIGINAL)
                != 0
            || length != key.size())
            return vorn::make_error("stored key is malformed");
        return key;
    }
    // First use: a random key is base64-encoded and stored under the purpose attribute, and the
    // encoded copy is wiped whether or not the store succeeded.
    randombytes_buf(key.data(), key.size());
    std::string encoded(sodium_base64_ENCODED_LEN(key.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), key.data(), key.size(), sodium_base64_VARIANT_ORIGINAL);
    secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, "Vorn secret store key", encoded.c_str(),
        nullptr, &raw, "purpose", "secret-store-key", nullptr);
    sodium_memzero(encoded.data(), encoded.size());
    error.reset(raw);
    // When storing fails the key is not returned, so nothing is sealed with a key the service does
    // not hold.
    if (error)
        return vorn::make_error(error->message);
    return key;
}

} // namespace vorn_lib::keys
