#pragma once

#include <boost/beast/http/fields.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace quindle {

/// @brief The Content-Security-Policy for pages made of @p pages: 'self' only, data: images,
/// no framing, and the SHA-256 of every inline script, style sheet and event-handler
/// attribute found in them, so that the policy follows the pages as they change.
std::string contentSecurityPolicyFor(const std::vector<std::string_view>& pages);

/// The policy for the pages compiled into the program (every text/html asset), computed once.
const std::string& contentSecurityPolicy();

/// @brief Sets the headers every answer carries: the policy, X-Frame-Options DENY,
/// Referrer-Policy no-referrer and X-Content-Type-Options nosniff.
void addSecurityHeaders(boost::beast::http::fields& fields);

}  // namespace quindle
