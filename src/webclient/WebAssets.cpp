/*
 * Finds an embedded asset by scanning the table for its plain or fingerprinted address.
 */
#include "webclient/WebAssets.h"

namespace quindle {

const WebAsset* findWebAsset(std::string_view path) {
    // An empty query would match assets that have no address.
    if (path.empty()) {
        return nullptr;
    }
    for (const auto& asset : webAssets()) {
        if (asset.path == path || asset.fingerprintedPath == path) {
            return &asset;
        }
    }
    return nullptr;
}

}  // namespace quindle
