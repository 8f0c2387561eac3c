#include "model/SettingsSecrets.h"

#include <algorithm>
#include <vector>

#include "platform/Log.h"

namespace quindle {

const std::array<SettingsSecrets::Field, 2>& SettingsSecrets::fields() {
    static const std::array<Field, 2> table{{
        {"claudeApiKey", &AppSettings::claudeApiKey, "Quindle: AI provider API key",
         "AI generation (its API key)"},
        {"cloudRefreshToken", &AppSettings::cloudRefreshToken, "Quindle: cloud sign-in",
         "cloud sync (its sign-in)"},
    }};
    return table;
}

SettingsSecrets::SettingsSecrets(std::shared_ptr<SecretStore> store) : store_(std::move(store)) {}

bool SettingsSecrets::holdsAny(const AppSettings& settings) {
    return std::any_of(fields().begin(), fields().end(),
                       [&](const Field& field) { return (settings.*field.member).has_value(); });
}

SettingsSecrets::Keys SettingsSecrets::takeMarkers(AppSettings& settings) {
    Keys keys;
    for (const Field& field : fields()) {
        std::optional<std::string>& value = settings.*field.member;
        if (value == kMarker) {
            value.reset();
            keys.insert(field.key);
        }
    }
    return keys;
}

SettingsSecrets::Resolution SettingsSecrets::resolve(const Keys& keys) {
    Resolution resolution;
    for (const std::string& key : keys) {
        if (!store_) {
            resolution.unreachable.insert(key);
            continue;
        }
        SecretStore::Result found = store_->lookup(key);
        switch (found.status) {
            case SecretStore::Status::ok: {
                std::lock_guard lock(mutex_);
                inKeyring_[key] = found.value;
                resolution.found.emplace(key, std::move(found.value));
                break;
            }
            case SecretStore::Status::locked:
                resolution.locked.insert(key);
                break;
            case SecretStore::Status::notFound:
                resolution.missing.insert(key);
                break;
            case SecretStore::Status::unavailable:
            case SecretStore::Status::failed:
                logLine("Keyring: cannot read " + key + ": " + found.detail);
                resolution.unreachable.insert(key);
                break;
        }
    }
    return resolution;
}

void SettingsSecrets::mayHold(const std::string& key) {
    std::lock_guard lock(mutex_);
    inKeyring_.emplace(key, std::string());
}

AppSettings SettingsSecrets::forFile(AppSettings settings, const Keys& unloaded) {
    for (const Field& field : fields()) {
        std::optional<std::string>& value = settings.*field.member;
        if (unloaded.count(field.key) != 0 && !value) {
            value = kMarker;
            continue;
        }
        if (!store_) {
            continue;
        }
        std::optional<std::string> known;
        {
            std::lock_guard lock(mutex_);
            if (auto it = inKeyring_.find(field.key); it != inKeyring_.end()) {
                known = it->second;
            }
        }
        if (!value) {
            if (known) {
                // Cleared (signed out, key deleted): the keyring must not keep it either.
                const SecretStore::Result removed = store_->remove(field.key);
                if (removed.status != SecretStore::Status::ok &&
                    removed.status != SecretStore::Status::notFound) {
                    reportOnce(field.key, removed);
                    continue;  // tried again at the next save
                }
                std::lock_guard lock(mutex_);
                inKeyring_.erase(field.key);
            }
            continue;
        }
        if (known == value) {
            value = kMarker;
            continue;
        }
        const SecretStore::Result stored = store_->store(field.key, field.label, *value);
        if (stored.status != SecretStore::Status::ok) {
            reportOnce(field.key, stored);  // the value stays in the file: nothing is lost
            continue;
        }
        {
            std::lock_guard lock(mutex_);
            inKeyring_[field.key] = *value;
        }
        value = kMarker;
    }
    return settings;
}

void SettingsSecrets::reportOnce(const std::string& key, const SecretStore::Result& result) {
    {
        std::lock_guard lock(mutex_);
        if (!reported_.emplace(key, result.status).second) {
            return;
        }
    }
    logLine("Keyring: cannot keep " + key + " in the keyring (" + result.detail +
            "); it stays in settings.json, readable by you only");
}

std::optional<std::string> SettingsSecrets::describeProblems(const Resolution& resolution,
                                                             const std::string& unreachableWhy) {
    std::vector<std::string> sentences;
    if (!resolution.locked.empty()) {
        const bool one = resolution.locked.size() == 1;
        sentences.push_back("The desktop keyring is locked: " + describeUses(resolution.locked) +
                            (one ? " is" : " are") + " unavailable until it is unlocked.");
    }
    if (!resolution.unreachable.empty()) {
        const bool one = resolution.unreachable.size() == 1;
        sentences.push_back(
            "The desktop keyring cannot be reached (" +
            (unreachableWhy.empty() ? std::string("it did not answer") : unreachableWhy) +
            "): " + describeUses(resolution.unreachable) + (one ? " is" : " are") +
            " unavailable until Quindle runs where the keyring is, or " +
            (one ? "it is" : "they are") + " entered again.");
    }
    if (!resolution.missing.empty()) {
        const bool one = resolution.missing.size() == 1;
        sentences.push_back("The desktop keyring no longer holds what " +
                            describeUses(resolution.missing) + (one ? " needs" : " need") +
                            ": enter " + (one ? "it" : "them") + " again.");
    }
    if (sentences.empty()) {
        return std::nullopt;
    }
    std::string text = sentences.front();
    for (std::size_t i = 1; i < sentences.size(); ++i) {
        text += " " + sentences[i];
    }
    return text;
}

std::string SettingsSecrets::describeUses(const Keys& keys) {
    std::vector<std::string> uses;
    for (const Field& field : fields()) {
        if (keys.count(field.key) != 0) {
            uses.emplace_back(field.uses);
        }
    }
    std::string text;
    for (std::size_t i = 0; i < uses.size(); ++i) {
        if (i > 0) {
            text += i + 1 == uses.size() ? " and " : ", ";
        }
        text += uses[i];
    }
    return text;
}

}  // namespace quindle
