#include "remote/MobileConfig.h"

#include <openssl/evp.h>

#include "platform/Sha256.h"

namespace quindle {

namespace {

/// Text for an XML element: the markup characters escaped, and the control characters XML 1.0
/// cannot hold at all dropped.
std::string xmlText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n' || c == '\r') {
                    out.push_back(c);
                }
        }
    }
    return out;
}

/// Standard base64 in lines of 64 characters, each indented by @p indent.
std::string base64Lines(std::string_view bytes, std::string_view indent) {
    std::string encoded(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(bytes.data()),
                                       static_cast<int>(bytes.size()));
    encoded.resize(static_cast<std::size_t>(length));
    std::string lines;
    for (std::size_t i = 0; i < encoded.size(); i += 64) {
        lines += indent;
        lines += encoded.substr(i, 64);
        lines += '\n';
    }
    return lines;
}

void addString(std::string& out, std::string_view indent, std::string_view key,
               std::string_view value) {
    out += indent;
    out += "<key>" + xmlText(key) + "</key>\n";
    out += indent;
    out += "<string>" + xmlText(value) + "</string>\n";
}

}  // namespace

std::string mobileConfigProfile(std::string_view authorityDer, std::string_view authorityName,
                                const std::function<std::string()>& newUuid) {
    const std::string identifier = "app.quindle.authority." + sha256Hex(authorityDer).substr(0, 16);
    const std::string description =
        "Lets this device trust the pages Quindle serves on the local network. The authority "
        "can only vouch for local-network addresses and .local names.";

    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n"
        "<dict>\n"
        "\t<key>PayloadContent</key>\n"
        "\t<array>\n"
        "\t\t<dict>\n";
    constexpr std::string_view kInner = "\t\t\t";
    addString(out, kInner, "PayloadCertificateFileName", "quindle-authority.cer");
    out += "\t\t\t<key>PayloadContent</key>\n\t\t\t<data>\n";
    out += base64Lines(authorityDer, kInner);
    out += "\t\t\t</data>\n";
    addString(out, kInner, "PayloadDescription",
              "Adds the certificate authority " + std::string(authorityName) + ".");
    addString(out, kInner, "PayloadDisplayName", authorityName);
    addString(out, kInner, "PayloadIdentifier", identifier + ".root");
    addString(out, kInner, "PayloadType", "com.apple.security.root");
    addString(out, kInner, "PayloadUUID", newUuid());
    out += "\t\t\t<key>PayloadVersion</key>\n\t\t\t<integer>1</integer>\n";
    out += "\t\t</dict>\n\t</array>\n";
    constexpr std::string_view kOuter = "\t";
    addString(out, kOuter, "PayloadDescription", description);
    addString(out, kOuter, "PayloadDisplayName", authorityName);
    addString(out, kOuter, "PayloadIdentifier", identifier);
    addString(out, kOuter, "PayloadOrganization", "Quindle");
    out += "\t<key>PayloadRemovalDisallowed</key>\n\t<false/>\n";
    addString(out, kOuter, "PayloadType", "Configuration");
    addString(out, kOuter, "PayloadUUID", newUuid());
    out += "\t<key>PayloadVersion</key>\n\t<integer>1</integer>\n";
    out += "</dict>\n</plist>\n";
    return out;
}

}  // namespace quindle
