/*
 * Builds CloudSyncError values: each factory pairs one Kind with its fixed user-facing text,
 * except authError, which shows the caller's message as it is, and the private constructor stores
 * both.
 */
#include "cloud/CloudSyncError.h"

namespace quindle {

CloudSyncError CloudSyncError::authError(std::string message) {
    return CloudSyncError(Kind::authError, message);
}

CloudSyncError CloudSyncError::notConfigured() {
    return CloudSyncError(Kind::notConfigured, "Supabase not configured");
}

CloudSyncError CloudSyncError::notAuthenticated() {
    return CloudSyncError(Kind::notAuthenticated, "Not signed in");
}

CloudSyncError CloudSyncError::networkError() {
    return CloudSyncError(Kind::networkError, "Network error");
}

CloudSyncError CloudSyncError::stopped() {
    return CloudSyncError(Kind::stopped, "Quindle is stopping");
}

}  // namespace quindle
