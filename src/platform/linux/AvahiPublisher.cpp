#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include "platform/DnsSdPublisher.h"
#include "platform/ErrorText.h"
#include "platform/Log.h"

namespace quindle {
namespace {

// Avahi spells types and domains without the final dot that DNS-SD names usually carry.
std::string withoutFinalDot(std::string name) {
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    return name;
}

/// One announcement at a time. Everything below the poll runs on the poll's thread with the
/// poll's lock held; publish() and stop() only touch the members while no poll thread runs.
class AvahiPublisher final : public DnsSdPublisher {
  public:
    AvahiPublisher() = default;
    AvahiPublisher(const AvahiPublisher&) = delete;
    AvahiPublisher& operator=(const AvahiPublisher&) = delete;
    ~AvahiPublisher() override { release(); }

    void publish(const DnsSdService& service, DnsSdEvents events) override {
        stop();
        service_ = service;
        events_ = std::move(events);
        name_ = service.name;
        started_ = true;

        poll_ = avahi_threaded_poll_new();
        if (poll_ == nullptr) {
            failToStart(AVAHI_ERR_NO_MEMORY);
            return;
        }
        int error = 0;
        // The state callback may run inside avahi_client_new, on this thread, before client_
        // is assigned: the callbacks work on the client they are handed.
        client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AvahiClientFlags(0),
                                   &AvahiPublisher::onClientState, this, &error);
        if (client_ == nullptr) {
            failToStart(error);
            return;
        }
        if (avahi_threaded_poll_start(poll_) < 0) {
            failToStart(AVAHI_ERR_FAILURE);
        }
    }

    void stop() override {
        const bool wasStarted = started_;
        release();
        if (wasStarted && events_.stopped) {
            events_.stopped();
        }
        events_ = {};
    }

  private:
    // Frees client (with its entry group) and poll; stopping the poll joins its thread, so no
    // callback runs afterwards.
    void release() {
        if (poll_ != nullptr) {
            avahi_threaded_poll_stop(poll_);
        }
        if (client_ != nullptr) {
            avahi_client_free(client_);
        }
        if (poll_ != nullptr) {
            avahi_threaded_poll_free(poll_);
        }
        client_ = nullptr;
        group_ = nullptr;
        poll_ = nullptr;
        started_ = false;
    }

    // Nothing was announced, so a later stop() has nothing to report.
    void failToStart(int code) {
        release();
        fail(code);
    }

    void fail(int code) noexcept {
        if (events_.failed) {
            try {
                events_.failed(code);
            } catch (...) {
                // Never let an exception unwind through Avahi's C frames.
                logLine("Avahi: the failure handler failed: " +
                        describeError(std::current_exception()));
            }
        }
    }

    void announced() noexcept {
        if (events_.published) {
            try {
                DnsSdService announced = service_;
                announced.name = name_;
                events_.published(announced);
            } catch (...) {
                logLine("Avahi: the announcement handler failed: " +
                        describeError(std::current_exception()));
            }
        }
    }

    void addService(AvahiClient* client) {
        if (group_ == nullptr) {
            group_ = avahi_entry_group_new(client, &AvahiPublisher::onGroupState, this);
            if (group_ == nullptr) {
                fail(avahi_client_errno(client));
                return;
            }
        }
        if (!avahi_entry_group_is_empty(group_)) {
            return;
        }
        AvahiStringList* txt = nullptr;
        for (const auto& [key, value] : service_.txt) {
            txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
        }
        const std::string type = withoutFinalDot(service_.type);
        const std::string domain = withoutFinalDot(service_.domain);
        int result = avahi_entry_group_add_service_strlst(
            group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name_.c_str(),
            type.c_str(), domain.empty() ? nullptr : domain.c_str(), nullptr, service_.port, txt);
        avahi_string_list_free(txt);
        if (result == AVAHI_ERR_COLLISION) {
            renameAfterCollision(client);
            return;
        }
        if (result >= 0) {
            result = avahi_entry_group_commit(group_);
        }
        if (result < 0) {
            fail(result);
        }
    }

    // Another host already announces this name: take Avahi's next alternative ("Name #2")
    // and try again, as other DNS-SD publishers do by themselves.
    void renameAfterCollision(AvahiClient* client) {
        char* alternative = avahi_alternative_service_name(name_.c_str());
        if (alternative == nullptr) {
            fail(AVAHI_ERR_NO_MEMORY);
            return;
        }
        name_ = alternative;
        avahi_free(alternative);
        avahi_entry_group_reset(group_);
        addService(client);
    }

    static void onClientState(AvahiClient* client, AvahiClientState state, void* user) noexcept {
        auto* self = static_cast<AvahiPublisher*>(user);
        try {
            switch (state) {
                case AVAHI_CLIENT_S_RUNNING:
                    self->addService(client);
                    break;
                case AVAHI_CLIENT_S_COLLISION:
                case AVAHI_CLIENT_S_REGISTERING:
                    // The daemon is (re)registering its host name; announce again once it runs.
                    if (self->group_ != nullptr) {
                        avahi_entry_group_reset(self->group_);
                    }
                    break;
                case AVAHI_CLIENT_FAILURE:
                    self->fail(avahi_client_errno(client));
                    break;
                case AVAHI_CLIENT_CONNECTING:
                    break;
            }
        } catch (...) {
            self->fail(AVAHI_ERR_FAILURE);
        }
    }

    static void onGroupState(AvahiEntryGroup* group, AvahiEntryGroupState state,
                             void* user) noexcept {
        auto* self = static_cast<AvahiPublisher*>(user);
        try {
            self->group_ = group;
            AvahiClient* client = avahi_entry_group_get_client(group);
            switch (state) {
                case AVAHI_ENTRY_GROUP_ESTABLISHED:
                    self->announced();
                    break;
                case AVAHI_ENTRY_GROUP_COLLISION:
                    self->renameAfterCollision(client);
                    break;
                case AVAHI_ENTRY_GROUP_FAILURE:
                    self->fail(avahi_client_errno(client));
                    break;
                case AVAHI_ENTRY_GROUP_UNCOMMITED:
                case AVAHI_ENTRY_GROUP_REGISTERING:
                    break;
            }
        } catch (...) {
            self->fail(AVAHI_ERR_FAILURE);
        }
    }

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    DnsSdService service_;
    DnsSdEvents events_;
    std::string name_;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<DnsSdPublisher> makeAvahiPublisher() {
    return std::make_unique<AvahiPublisher>();
}

}  // namespace quindle
