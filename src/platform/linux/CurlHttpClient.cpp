#include <curl/curl.h>
#include <sys/socket.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "platform/AsciiText.h"
#include "platform/HttpClient.h"

namespace quindle {

std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalIgnoringAsciiCase(key, name)) {
            return value;
        }
    }
    return {};
}

namespace {

struct CurlHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Everything the C callbacks touch. They must never throw through libcurl.
struct Transfer {
    HttpResponse response;
    std::FILE* file = nullptr;
    const HttpProgress* progress = nullptr;
    bool abortedByProgress = false;
    bool writeFailed = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    try {
        if (transfer->file != nullptr) {
            if (std::fwrite(data, 1, bytes, transfer->file) != bytes) {
                transfer->writeFailed = true;
                return 0;
            }
        } else {
            transfer->response.body.append(data, bytes);
        }
    } catch (...) {
        return 0;
    }
    return bytes;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    try {
        std::string_view line(data, bytes);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.remove_suffix(1);
        }
        if (line.rfind("HTTP/", 0) == 0) {
            // A new status line (after a redirect or 100 Continue) starts a new header block.
            transfer->response.headers.clear();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            transfer->response.headers.emplace_back(std::string(line.substr(0, colon)),
                                                    std::string(value));
        }
    } catch (...) {
        return 0;
    }
    return bytes;
}

int onProgress(void* user, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->progress == nullptr || !*transfer->progress) {
        return 0;
    }
    try {
        if (!(*transfer->progress)(static_cast<std::uint64_t>(received),
                                   static_cast<std::uint64_t>(total))) {
            transfer->abortedByProgress = true;
            return 1;
        }
    } catch (...) {
        transfer->abortedByProgress = true;
        return 1;
    }
    return 0;
}

/// libcurl opens its sockets without close-on-exec; a program started meanwhile would
/// inherit the connection.
curl_socket_t openCloseOnExecSocket(void*, curlsocktype, curl_sockaddr* address) {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

class CurlHttpClient final : public HttpClient {
  public:
    // libcurl (and the TLS library under it) is set up on the first request rather than at
    // start-up: a deck that never talks to the network never pays for it in memory.
    CurlHttpClient() = default;

    HttpResponse perform(const HttpRequest& request) override {
        Transfer transfer;
        run(request, transfer);
        return std::move(transfer.response);
    }

    HttpResponse download(const HttpRequest& request, const std::filesystem::path& destination,
                          const HttpProgress& progress) override {
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(destination.c_str(), "wbe"));
        if (!file) {
            throw HttpTransportError("Cannot write " + destination.string());
        }
        Transfer transfer;
        transfer.file = file.get();
        transfer.progress = &progress;
        run(request, transfer);
        if (std::fflush(file.get()) != 0) {
            throw HttpTransportError("Cannot write " + destination.string());
        }
        return std::move(transfer.response);
    }

  private:
    static void run(const HttpRequest& request, Transfer& transfer) {
        static std::once_flag globalInit;
        std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        std::unique_ptr<CURL, CurlHandleDeleter> handle(curl_easy_init());
        if (!handle) {
            throw HttpTransportError("Cannot start an HTTP request");
        }
        CURL* h = handle.get();
        std::unique_ptr<curl_slist, CurlListDeleter> headers;
        for (const auto& [name, value] : request.headers) {
            const std::string line = name + ": " + value;
            curl_slist* appended = curl_slist_append(headers.get(), line.c_str());
            if (appended == nullptr) {
                throw HttpTransportError("Cannot build the request headers");
            }
            headers.release();
            headers.reset(appended);
        }
        curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, openCloseOnExecSocket);
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, transfer.progress != nullptr ? 0L : 1L);
        if (request.method == "GET") {
            curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
        } else if (request.method == "HEAD") {
            curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
        } else {
            curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        const bool sendsBody = !request.body.empty() || request.method == "POST" ||
                               request.method == "PUT" || request.method == "PATCH";
        if (sendsBody && request.method != "GET" && request.method != "HEAD") {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        }

        const CURLcode code = curl_easy_perform(h);
        if (code != CURLE_OK) {
            if (transfer.abortedByProgress) {
                throw HttpTransportError("Cancelled", HttpTransportError::Kind::cancelled);
            }
            if (transfer.writeFailed) {
                throw HttpTransportError("Cannot write the downloaded file");
            }
            throw HttpTransportError(curl_easy_strerror(code),
                                     code == CURLE_OPERATION_TIMEDOUT
                                         ? HttpTransportError::Kind::timedOut
                                         : HttpTransportError::Kind::other);
        }
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &transfer.response.status);
    }
};

}  // namespace

std::unique_ptr<HttpClient> makeSystemHttpClient() {
    return std::make_unique<CurlHttpClient>();
}

}  // namespace quindle
