/*
 * Runs the fake backend script as a python3 child process, learns its base URL from the "listening
 * on " line it prints, and then drives it over HTTP control endpoints under /__fake/ to create
 * users, set config and rules, read or clear recorded requests, and read or replace table rows.
 * Every control call goes through the system HTTP client and throws on a status of 300 or more, so
 * a failed setup step ends the test instead of passing unnoticed.
 */
#pragma once

#include <boost/json.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "ChildProcess.h"
#include "platform/HttpClient.h"

namespace quindle::test {

/// The fake cloud backend of tests/fixtures, started for one test on a free local port.
class FakeCloudBackend {
  public:
    // Waits up to 20 s for the first full output line; the URL is the text after the marker up to
    // the next newline, and the anon key is fetched only after url_ is set because control builds
    // its URLs from it.
    FakeCloudBackend() : process_("/usr/bin/env", {"python3", QUINDLE_FAKE_CLOUD_BACKEND}, {}) {
        const std::string marker = "listening on ";
        if (!process_.waitForOutput("\n", std::chrono::seconds(20)) ||
            process_.output().find(marker) == std::string::npos) {
            throw std::runtime_error("fake cloud backend did not start: " + process_.output());
        }
        const auto begin = process_.output().find(marker) + marker.size();
        url_ = process_.output().substr(begin, process_.output().find('\n', begin) - begin);
        anonKey_ = std::string(control("GET", "/__fake/info").at("anon_key").as_string());
    }

    const std::string& url() const { return url_; }
    const std::string& anonKey() const { return anonKey_; }

    // A null body sends no body; any other value is serialised to JSON, and the answer is parsed
    // as JSON.
    boost::json::value control(const std::string& method, const std::string& path,
                               const boost::json::value& body = nullptr) const {
        HttpRequest request;
        request.method = method;
        request.url = url_ + path;
        if (!body.is_null()) {
            request.body = boost::json::serialize(body);
        }
        const HttpResponse response = http_->perform(request);
        if (response.status >= 300) {
            throw std::runtime_error("fake control " + path + " answered " +
                                     std::to_string(response.status));
        }
        return boost::json::parse(response.body);
    }

    std::string createUser(const std::string& email, const std::string& password) const {
        return std::string(
            control("POST", "/__fake/users", {{"email", email}, {"password", password}})
                .at("id")
                .as_string());
    }
    void configure(const boost::json::object& settings) const {
        control("POST", "/__fake/config", settings);
    }
    void addRule(const boost::json::object& rule) const { control("POST", "/__fake/rules", rule); }
    /// Every backend request so far (control requests excluded), oldest first.
    boost::json::array requests() const { return control("GET", "/__fake/requests").as_array(); }
    void clearRequests() const { control("DELETE", "/__fake/requests"); }
    boost::json::array rows(const std::string& table) const {
        return control("GET", "/__fake/rows/" + table).as_array();
    }
    void putRows(const std::string& table, const boost::json::array& rows) const {
        control("POST", "/__fake/rows/" + table, rows);
    }

  private:
    // Declared before process_, so it is created first; the constructor body needs both it and
    // url_ for its first control call.
    std::unique_ptr<HttpClient> http_ = makeSystemHttpClient();
    ChildProcess process_;
    std::string url_;
    std::string anonKey_;
};

}  // namespace quindle::test
