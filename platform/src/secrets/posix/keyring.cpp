// Every libsecret call here is asynchronous on a main context of our own,
// which this thread runs until the answer or the deadline: the synchronous
// calls would wait for D-Bus's own 25-second time-out, and an unlock would
// ask the user. Nothing here ever asks for an unlock.

#include "keyring.h"

#include <cstdlib>
#include <memory>

#include <libsecret/secret.h>
#include <sys/stat.h>

#include "keyfile.h"
#include "platform/system.h"

namespace platform::secrets {

namespace {

using Clock = std::chrono::steady_clock;
// How long a cancelled call may still take to report back; a call can overrun the session's
// deadline by about this much.
constexpr std::chrono::milliseconds kCancelGrace{500};
// The attribute value under which the key is stored and searched. Changing it, or the schema name
// below, would make existing keys unfindable.
constexpr char kKeyPurpose[] = "veltra-user-key";
constexpr char kKeyLabel[] = "Veltra: key of the remembered sign-in data";

// Built once and alive until the program ends, so the pointer can be handed out freely. The zeroed
// attribute entries after the first one end the list.
const SecretSchema* KeySchema()
{
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "com.tarnholme.Veltra.UserKey";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0].name = "purpose";
        made.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return made;
    }();
    return &schema;
}

// Without an address GLib would try to start a bus of its own (dbus-launch).
bool SessionBusConfigured()
{
    // A non-empty address is enough; nothing connects here. Otherwise the socket "bus" in the
    // runtime folder must exist, which is where GLib looks next.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || *runtime != '/')
        return false;
    struct stat info {};
    const std::string socket = std::string(runtime) + "/bus";
    return stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The result of one asynchronous call. Heap-held: a call that outlives its
// wait (it ignored the cancel) frees it when it finally reports.
struct Pending {
    // Holds a reference of its own, which Call passes on to its caller.
    GAsyncResult* result = nullptr;
    bool abandoned = false;
};

// Runs on the waiting thread, from inside g_main_context_iteration. GLib drops its reference to
// result after the callback, so one is taken here for the waiter; an abandoned call has no waiter
// and only frees its Pending.
void Deliver(GObject*, GAsyncResult* result, gpointer data)
{
    auto* pending = static_cast<Pending*>(data);
    if (pending->abandoned) {
        delete pending;
        return;
    }
    pending->result = G_ASYNC_RESULT(g_object_ref(result));
}

// The timer only has to end the blocking iteration, so there is nothing to do but remove it.
gboolean StopIterating(gpointer)
{
    return G_SOURCE_REMOVE;
}

// A private main context, the thread's default while it lives, with one
// deadline for all calls made through it.
class KeyringSession {
public:
    // The deadline is fixed once and shared: if wait is 3000 ms and the first call takes 1000, the
    // later ones have 2000 left between them.
    explicit KeyringSession(std::chrono::milliseconds wait)
        : m_context(g_main_context_new()), m_cancel(g_cancellable_new()), m_deadline(Clock::now() + wait)
    {
        // GLib reports an asynchronous call on the context that was the thread's default when it
        // began. Without this push the callbacks would go to a context that RunUntil does not run.
        g_main_context_push_thread_default(m_context);
    }
    ~KeyringSession()
    {
        g_main_context_pop_thread_default(m_context);
        g_object_unref(m_cancel);
        g_main_context_unref(m_context);
    }
    // A copy would pop the context and release both references a second time.
    KeyringSession(const KeyringSession&) = delete;
    KeyringSession& operator=(const KeyringSession&) = delete;

    GCancellable* Cancellable() const { return m_cancel; }

    // Starts a call with a fresh Pending and waits for it. Null when the
    // deadline passed; the caller then reports no keyring.
    template <class Start>
    GAsyncResult* Call(Start start)
    {
        auto* pending = new Pending;
        start(pending);
        RunUntil(*pending, m_deadline);
        // The cancel normally makes the call report an error soon, and that result is returned
        // like any other. The cancellable is never reset, so later calls in this session start out
        // cancelled.
        if (!pending->result) {
            g_cancellable_cancel(m_cancel);
            RunUntil(*pending, Clock::now() + kCancelGrace);
        }
        // With a result, the caller owns it and must unref it, and Pending is finished. Without
        // one, the running call still points to Pending, so it must not be deleted here and is
        // left to Deliver.
        GAsyncResult* result = pending->result;
        if (result)
            delete pending;
        else
            pending->abandoned = true;
        return result;
    }

private:
    // Loops because one iteration may serve some other source of the context and return before the
    // result is there.
    void RunUntil(const Pending& pending, Clock::time_point until)
    {
        while (!pending.result) {
            // The cast rounds down, so less than a millisecond counts as no time left, and the
            // conversion to guint below sees positive values only.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                return;
            // A timer wakes the blocking iteration at the deadline.
            GSource* timer = g_timeout_source_new(static_cast<guint>(left));
            g_source_set_callback(timer, StopIterating, nullptr, nullptr);
            g_source_attach(timer, m_context);
            g_main_context_iteration(m_context, TRUE);
            // Destroyed in every round, fired or not; otherwise unused timers would pile up in the
            // context.
            g_source_destroy(timer);
            g_source_unref(timer);
        }
    }

    GMainContext* m_context;
    GCancellable* m_cancel;
    Clock::time_point m_deadline;
};

template <class T>
struct GObjectRelease {
    void operator()(T* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease<T>>;

// Consumes failure, which must not be used afterwards. fallback is used when there is no error or
// it has no message, and must not be null.
std::string TakeError(GError* failure, const char* fallback)
{
    std::string text = failure && failure->message ? failure->message : fallback;
    if (failure)
        g_error_free(failure);
    return text;
}

bool OpenService(KeyringSession& session, GObjectPtr<SecretService>& service, std::string& error)
{
    // A connection of the bus that goes away must not end this program, as
    // GLib's shared session connection does by default.
    GAsyncResult* busResult = session.Call([&](Pending* pending) {
        g_bus_get(G_BUS_TYPE_SESSION, session.Cancellable(), Deliver, pending);
    });
    if (!busResult) {
        error = "the session bus did not answer in time";
        return false;
    }
    GError* failure = nullptr;
    GDBusConnection* bus = g_bus_get_finish(busResult, &failure);
    g_object_unref(busResult);
    if (!bus) {
        error = "session bus: " + TakeError(failure, "not reachable");
        return false;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);

    // A service object of our own (not libsecret's shared one), so that it
    // belongs to this main context and goes away with it.
    GAsyncResult* result = session.Call([&](Pending* pending) {
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, session.Cancellable(), Deliver,
                            pending);
    });
    if (!result) {
        error = "the Secret Service did not answer in time";
        return false;
    }
    // failure can be reused: a bus was returned, so the first finish call left it null, as GLib
    // requires of an error location passed in.
    service.reset(secret_service_open_finish(result, &failure));
    g_object_unref(result);
    if (!service) {
        error = "Secret Service: " + TakeError(failure, "not available");
        return false;
    }
    return true;
}

// Succeeds only with an unlocked default collection, so the search and creation that follow need
// no unlock of it.
bool OpenDefaultCollection(KeyringSession& session, SecretService* service, GObjectPtr<SecretCollection>& collection,
                           std::string& error)
{
    GAsyncResult* result = session.Call([&](Pending* pending) {
        secret_collection_for_alias(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, session.Cancellable(),
                                    Deliver, pending);
    });
    if (!result) {
        error = "the Secret Service did not answer in time";
        return false;
    }
    GError* failure = nullptr;
    collection.reset(secret_collection_for_alias_finish(result, &failure));
    g_object_unref(result);
    if (!collection) {
        // Null without an error means that the alias names no collection, which is a different
        // message from a failed call.
        error = failure ? "Secret Service: " + TakeError(failure, "") : "the Secret Service has no default keyring";
        return false;
    }
    if (secret_collection_get_locked(collection.get())) {
        error = "the default keyring is locked";
        return false;
    }
    return true;
}

using Attributes = std::unique_ptr<GHashTable, decltype(&g_hash_table_unref)>;

// The final null ends the variable argument list. The table is released by the returned pointer,
// so callers keep it in a local until their call is over.
Attributes KeyAttributes()
{
    return Attributes(secret_attributes_build(KeySchema(), "purpose", kKeyPurpose, nullptr), &g_hash_table_unref);
}

bool SearchKeys(KeyringSession& session, SecretCollection* collection, std::vector<std::string>& keys,
                std::string& error)
{
    const Attributes attributes = KeyAttributes();
    // No SECRET_SEARCH_UNLOCK: a locked item stays locked and is skipped.
    GAsyncResult* result = session.Call([&](Pending* pending) {
        secret_collection_search(collection, KeySchema(), attributes.get(),
                                 static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS),
                                 session.Cancellable(), Deliver, pending);
    });
    if (!result) {
        error = "the Secret Service did not answer in time";
        return false;
    }
    GError* failure = nullptr;
    // An empty list is null too, so only failure tells an error from a search that found nothing.
    GList* items = secret_collection_search_finish(collection, result, &failure);
    g_object_unref(result);
    if (failure) {
        error = "Secret Service: " + TakeError(failure, "");
        return false;
    }
    for (GList* entry = items; entry; entry = entry->next) {
        auto* item = static_cast<SecretItem*>(entry->data);
        SecretValue* value = secret_item_get_secret(item);
        // An item whose secret was not loaded, such as a locked one, has no value.
        if (!value)
            continue;
        gsize size = 0;
        const gchar* bytes = secret_value_get(value, &size);
        // Secrets of another length cannot be keys and are passed over. The bytes belong to value,
        // so they are copied before it is released.
        if (size == kUserKeySize)
            keys.emplace_back(bytes, size);
        secret_value_unref(value);
    }
    // Releases the list together with the reference it holds on each item.
    g_list_free_full(items, g_object_unref);
    return true;
}

bool CreateKey(KeyringSession& session, SecretCollection* collection, std::vector<std::string>& keys,
               std::string& error)
{
    std::string key(kUserKeySize, '\0');
    if (!GetRandomBytes(key.data(), key.size())) {
        error = "no random bytes for a new key";
        return false;
    }
    SecretValue* value = secret_value_new(key.data(), static_cast<gssize>(key.size()), "application/octet-stream");
    const Attributes attributes = KeyAttributes();
    GAsyncResult* result = session.Call([&](Pending* pending) {
        // SECRET_ITEM_CREATE_NONE does not replace an item with the same attributes. Two processes
        // creating at once can therefore both store a key, and a later SearchKeys returns both.
        secret_item_create(collection, KeySchema(), attributes.get(), kKeyLabel, value, SECRET_ITEM_CREATE_NONE,
                           session.Cancellable(), Deliver, pending);
    });
    // Released before the result is examined, so it is covered on every return below.
    secret_value_unref(value);
    if (!result) {
        error = "the Secret Service did not answer in time";
        return false;
    }
    GError* failure = nullptr;
    GObjectPtr<SecretItem> item(secret_item_create_finish(result, &failure));
    g_object_unref(result);
    if (!item) {
        error = "Secret Service: " + TakeError(failure, "the key could not be stored");
        return false;
    }
    // Handed out only after the service has confirmed the item, so the caller gets no key that was
    // not stored.
    keys.push_back(key);
    return true;
}

} // namespace

KeyringAnswer GetKeyringKeys(bool create, std::chrono::milliseconds wait, std::vector<std::string>& keys,
                             std::string& error)
{
    // Keys left from an earlier call must go, because an empty list is what triggers creation
    // below.
    keys.clear();
    if (!SessionBusConfigured()) {
        error = "no session bus";
        return KeyringAnswer::NoKeyring;
    }
    // Declared before service and collection so that it is destroyed after them: they are released
    // while their context still exists.
    KeyringSession session(wait);
    GObjectPtr<SecretService> service;
    GObjectPtr<SecretCollection> collection;
    // The steps depend on each other and stop at the first failure, whose text is left in error.
    if (!OpenService(session, service, error) || !OpenDefaultCollection(session, service.get(), collection, error) ||
        !SearchKeys(session, collection.get(), keys, error))
        return KeyringAnswer::NoKeyring;
    // A key is made only when the search worked and found none; a failed search has already
    // returned, so it cannot lead to a second key.
    if (keys.empty() && create && !CreateKey(session, collection.get(), keys, error))
        return KeyringAnswer::NoKeyring;
    // Reached with an empty list only when create is false, since a successful CreateKey adds its
    // key. NoKey thus means a usable keyring without a key, unlike NoKeyring.
    if (keys.empty()) {
        error = "the default keyring holds no user key";
        return KeyringAnswer::NoKey;
    }
    return KeyringAnswer::Keys;
}

} // namespace platform::secrets
