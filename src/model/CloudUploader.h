#pragma once

namespace quindle {

/// @brief What the configuration store needs from the cloud service to upload after changes.
/// Both calls may come from any thread.
class CloudUploader {
  public:
    virtual ~CloudUploader() = default;
    /// True while a cloud user is signed in.
    virtual bool isAuthenticated() const = 0;
    /// Uploads the whole configuration; failures are the uploader's to report, never thrown.
    virtual void syncToCloud() = 0;
};

}  // namespace quindle
