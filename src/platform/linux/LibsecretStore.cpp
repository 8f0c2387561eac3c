#include <libsecret/secret.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "platform/SecretStore.h"

namespace quindle {
namespace {

struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
struct TableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct ValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
struct ItemListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
using Service = std::unique_ptr<SecretService, ObjectUnref>;
using Collection = std::unique_ptr<SecretCollection, ObjectUnref>;
using Attributes = std::unique_ptr<GHashTable, TableUnref>;
using Value = std::unique_ptr<SecretValue, ValueUnref>;
using ItemList = std::unique_ptr<GList, ItemListFree>;

/// A GError out-parameter that is freed on every path.
class Error {
  public:
    ~Error() {
        if (error_ != nullptr) {
            g_error_free(error_);
        }
    }
    GError** out() { return &error_; }
    std::string text(const char* fallback) const {
        return error_ != nullptr && error_->message != nullptr ? error_->message : fallback;
    }
    bool is(const char* dbusName) const {
        if (error_ == nullptr) {
            return false;
        }
        char* remote = g_dbus_error_get_remote_error(error_);
        const bool match = remote != nullptr && std::string(remote) == dbusName;
        g_free(remote);
        return match;
    }

  private:
    GError* error_ = nullptr;
};

const SecretSchema* schema() {
    static const SecretSchema value = [] {
        SecretSchema s{};
        s.name = "app.quindle.Secret";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = SecretSchemaAttribute{"key", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = SecretSchemaAttribute{"config", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &value;
}

SecretStore::Result result(SecretStore::Status status, std::string detail = {}) {
    return SecretStore::Result{status, {}, std::move(detail)};
}

/// A keyring that refuses because it is locked says so with the Secret Service's own error.
SecretStore::Result refusal(const Error& error, const char* fallback) {
    if (error.is("org.freedesktop.Secret.Error.IsLocked")) {
        return result(SecretStore::Status::locked, error.text(fallback));
    }
    return result(SecretStore::Status::failed, error.text(fallback));
}

class LibsecretStore final : public SecretStore {
  public:
    explicit LibsecretStore(std::string scope) : scope_(std::move(scope)) {}

    Result probe() override { return withService(&LibsecretStore::probeWith); }

    Result lookup(const std::string& key) override {
        return withService([&](SecretService* service) {
            Attributes attributes = attributesFor(key);
            Error error;
            // No SECRET_SEARCH_UNLOCK: a locked item is reported, never a prompt raised.
            ItemList items(secret_service_search_sync(service, schema(), attributes.get(),
                                                      SECRET_SEARCH_LOAD_SECRETS, nullptr,
                                                      error.out()));
            if (!items) {
                return notFoundUnless(error);
            }
            auto* item = static_cast<SecretItem*>(items->data);
            if (secret_item_get_locked(item)) {
                return result(Status::locked, "the keyring holding it is locked");
            }
            Value value(secret_item_get_secret(item));
            const char* text = value ? secret_value_get_text(value.get()) : nullptr;
            if (text == nullptr) {
                return result(Status::failed, "the keyring returned no text for it");
            }
            return Result{Status::ok, text, {}};
        });
    }

    Result store(const std::string& key, const std::string& label,
                 const std::string& secret) override {
        return withService([&](SecretService* service) {
            // Storing into a locked keyring would ask the keyring daemon for an unlock
            // prompt; a locked keyring is a plain refusal here.
            if (Result state = probeWith(service); state.status != Status::ok) {
                return state;
            }
            Attributes attributes = attributesFor(key);
            Value value(
                secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
            Error error;
            if (!secret_service_store_sync(service, schema(), attributes.get(),
                                           SECRET_COLLECTION_DEFAULT, label.c_str(), value.get(),
                                           nullptr, error.out())) {
                return refusal(error, "the keyring refused to store it");
            }
            return result(Status::ok);
        });
    }

    Result remove(const std::string& key) override {
        return withService([&](SecretService* service) {
            Attributes attributes = attributesFor(key);
            Error error;
            if (secret_service_clear_sync(service, schema(), attributes.get(), nullptr,
                                          error.out())) {
                return result(Status::ok);
            }
            return notFoundUnless(error);
        });
    }

  private:
    /// The default collection's state, on a service already connected.
    static Result probeWith(SecretService* service) {
        Error error;
        Collection collection(secret_collection_for_alias_sync(
            service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, error.out()));
        if (!collection) {
            // Creating a default keyring needs the user to choose its password: not ours
            // to ask.
            return result(Status::unavailable, error.text("the keyring has no default collection"));
        }
        if (secret_collection_get_locked(collection.get())) {
            return result(Status::locked, "the default keyring is locked");
        }
        return result(Status::ok);
    }

    template <typename Operation>
    Result withService(Operation&& operation) {
        Result failure;
        Service service = connect(failure);
        return service ? operation(service.get()) : failure;
    }

    /// An empty answer without an error means there was nothing to find.
    static Result notFoundUnless(const Error& error) {
        Result refused = refusal(error, "");
        return refused.detail.empty() ? result(Status::notFound) : refused;
    }

    /// The process's connection to the Secret Service, with a session for transferring
    /// secrets opened.
    Service connect(Result& failure) {
        {
            // The main thread and the store's writer thread both reach the keyring.
            std::lock_guard lock(busMutex_);
            if (!openBus(failure)) {
                return nullptr;
            }
        }
        Error error;
        Service service(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
        if (!service) {
            failure =
                result(Status::unavailable, error.is("org.freedesktop.DBus.Error.ServiceUnknown")
                                                ? "no Secret Service on the session bus"
                                                : error.text("no Secret Service"));
        }
        return service;
    }

    /// Opens the session bus once (under busMutex_); false with @p failure set when it cannot.
    bool openBus(Result& failure) {
        if (bus_) {
            return true;
        }
        Error busError;
        bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, busError.out()));
        if (!bus_) {
            failure = result(Status::unavailable, busError.text("no session bus"));
            return false;
        }
        // GLib ends the process when its session bus goes away; a keyring that vanishes must
        // cost the secrets, not the deck.
        g_dbus_connection_set_exit_on_close(bus_.get(), FALSE);
        return true;
    }

    Attributes attributesFor(const std::string& key) const {
        return Attributes(secret_attributes_build(schema(), "key", key.c_str(), "config",
                                                  scope_.c_str(), nullptr));
    }

    std::string scope_;
    std::mutex busMutex_;
    // Held so that GLib's shared connection, and its setting above, live as long as this.
    std::unique_ptr<GDBusConnection, ObjectUnref> bus_;
};

/// True when the session has a message bus: named by the environment, or the per-user bus of
/// systemd. Without one GLib would try to start a bus of its own.
bool sessionBusReachable() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        address != nullptr && *address) {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime != nullptr && *runtime &&
           std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

}  // namespace

std::shared_ptr<SecretStore> desktopSecretStore(const std::string& scope) {
    if (!sessionBusReachable()) {
        return nullptr;
    }
    return std::make_shared<LibsecretStore>(scope);
}

}  // namespace quindle
