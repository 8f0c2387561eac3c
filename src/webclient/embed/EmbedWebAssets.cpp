// Build-time tool: turns the table of web assets (src/webclient/CMakeLists.txt) into a C++ source
// that holds every asset, its gzip and brotli forms, its entity tag and its fingerprinted address.
//
//   quindle_embed_web_assets <output.cpp> <table.tsv> <depfile> <esbuild>
//
// Each table line is "<url path>\t<source file>\t<content type>\t<function name or ->". Lines are
// handled in order. An asset under /assets/ also gets a content-addressed path
// (/assets/<stem>.<hash>.<ext>); a text asset listed after it has every quoted or url()
// reference to the plain path rewritten to that address, so it can be cached for a year. In a
// text asset, "@WEB_ASSETS_VERSION@" becomes a digest of every asset listed before it, and
// "@WEB_ASSETS_PRECACHE@" a JSON array of the addresses of those a page shell needs to start
// offline (see precached()). An HTML asset is first bundled (PageBundle.h): the stylesheet and
// module script it marks with data-embed are inlined, the modules bundled by esbuild, and the
// files read for that are listed in the depfile, so an edit to any of them rebuilds the page.
#include <brotli/encode.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Sha256.h"
#include "webclient/embed/PageBundle.h"

namespace {

struct Asset {
    std::string path;
    std::string file;
    std::string contentType;
    std::string function;
    std::string bytes;
    std::string hash;
    std::string fingerprintedPath;
    std::string gzip;
    std::string brotli;
};

/// Compressed forms are kept only when they save at least a tenth: PNG, WOFF2 and the like are
/// compressed already, and a second coding would cost the browser for nothing.
bool worthIt(const std::string& compressed, const std::string& original) {
    return !compressed.empty() && compressed.size() * 10 <= original.size() * 9;
}

std::string gzipOf(const std::string& data) {
    z_stream stream{};
    // 15 window bits + 16: a gzip wrapper; its header carries no name and no time stamp, so
    // the output depends on the input alone.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) !=
        Z_OK) {
        throw std::runtime_error("zlib initialisation failed");
    }
    std::string out(deflateBound(&stream, data.size()) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("gzip compression failed");
    }
    return out;
}

std::string brotliOf(const std::string& data, const std::string& contentType) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
    std::string out(size, '\0');
    const bool text = contentType.starts_with("text/") ||
                      contentType.find("javascript") != std::string::npos ||
                      contentType.find("json") != std::string::npos;
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                               text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

bool isText(const std::string& contentType) {
    return contentType.starts_with("text/") ||
           contentType.find("javascript") != std::string::npos ||
           contentType.find("json") != std::string::npos ||
           contentType.find("svg") != std::string::npos;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (data.empty()) {
        throw std::runtime_error(path + " is empty");
    }
    return data;
}

std::string fingerprinted(const std::string& path, const std::string& hash) {
    if (!path.starts_with("/assets/")) {
        return {};
    }
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const std::string tag = hash.substr(0, 12);
    if (dot == std::string::npos || dot < slash) {
        return path + "." + tag;
    }
    return path.substr(0, dot) + "." + tag + path.substr(dot);
}

/// Rewrites references to @p from that stand in quotes or in url(…) to @p to.
void rewriteReferences(std::string& text, const std::string& from, const std::string& to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        const char before = at == 0 ? '\0' : text[at - 1];
        const std::size_t end = at + from.size();
        const char after = end < text.size() ? text[end] : '\0';
        const bool opens = before == '"' || before == '\'' || before == '(' || before == '`';
        const bool closes = after == '"' || after == '\'' || after == ')' || after == '`';
        if (opens && closes) {
            text.replace(at, from.size(), to);
            at += to.size();
        } else {
            at = end;
        }
    }
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
}

std::vector<Asset> readTable(const std::string& tablePath) {
    std::vector<Asset> assets;
    std::istringstream table(readFile(tablePath));
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty()) {
            continue;
        }
        std::vector<std::string> fields;
        std::istringstream columns(line);
        for (std::string field; std::getline(columns, field, '\t');) {
            fields.push_back(field);
        }
        if (fields.size() != 4) {
            throw std::runtime_error("malformed table line: " + line);
        }
        // The table cannot hold a ';' (a CMake list separator): text is always UTF-8 here.
        std::string contentType = fields[2];
        if (contentType.starts_with("text/") || contentType.ends_with("javascript")) {
            contentType += "; charset=utf-8";
        }
        assets.push_back({fields[0] == "-" ? "" : fields[0],
                          fields[1],
                          contentType,
                          fields[3] == "-" ? "" : fields[3],
                          {},
                          {},
                          {},
                          {},
                          {}});
    }
    return assets;
}

/// What a service worker should fetch ahead: every text asset and font, and images small enough
/// to cost little (the large install icons are for the launcher, which fetches its own).
bool precached(const Asset& asset) {
    return !asset.path.empty() &&
           (isText(asset.contentType) || asset.contentType.starts_with("font/") ||
            asset.bytes.size() <= 16 * 1024);
}

/// Reads and codes every asset; returns the files read besides the table's own. Pages are bundled
/// with @p esbuild in @p workDir.
std::vector<std::string> process(std::vector<Asset>& assets, const std::string& esbuild,
                                 const std::string& workDir) {
    std::string versions;
    std::string precache;
    std::vector<std::string> assembledFrom;
    for (std::size_t i = 0; i < assets.size(); ++i) {
        Asset& asset = assets[i];
        asset.bytes = readFile(asset.file);
        if (asset.contentType.starts_with("text/html")) {
            auto page = quindle::bundlePage(asset.bytes, asset.file, esbuild, workDir);
            asset.bytes = std::move(page.html);
            for (const auto& input : page.inputs) {
                assembledFrom.push_back(input.string());
            }
        }
        if (isText(asset.contentType)) {
            for (std::size_t j = 0; j < i; ++j) {
                if (!assets[j].fingerprintedPath.empty()) {
                    rewriteReferences(asset.bytes, assets[j].path, assets[j].fingerprintedPath);
                }
            }
            replaceAll(asset.bytes, "@WEB_ASSETS_VERSION@",
                       quindle::sha256Hex(versions).substr(0, 16));
            replaceAll(asset.bytes, "@WEB_ASSETS_PRECACHE@", "[" + precache + "]");
        }
        asset.hash = quindle::sha256Hex(asset.bytes);
        versions += asset.hash;
        asset.fingerprintedPath = fingerprinted(asset.path, asset.hash);
        if (precached(asset)) {
            precache += std::string(precache.empty() ? "" : ", ") + "\"" +
                        (asset.fingerprintedPath.empty() ? asset.path : asset.fingerprintedPath) +
                        "\"";
        }
        if (const auto gz = gzipOf(asset.bytes); worthIt(gz, asset.bytes)) {
            asset.gzip = gz;
        }
        if (const auto br = brotliOf(asset.bytes, asset.contentType); worthIt(br, asset.bytes)) {
            asset.brotli = br;
        }
    }
    return assembledFrom;
}

/// A Makefile-style dependency list (Ninja's depfile format) naming the files read for pages.
void writeDepfile(const std::string& path, const std::string& output,
                  const std::vector<std::string>& inputs) {
    const auto escaped = [](const std::string& file) {
        std::string out;
        for (const char c : file) {
            if (c == ' ' || c == '#' || c == '\\') {
                out += '\\';
            }
            out += c == '$' ? std::string("$$") : std::string(1, c);
        }
        return out;
    };
    std::string text = escaped(output) + ":";
    for (const auto& input : inputs) {
        text += " \\\n  " + escaped(input);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text << "\n";
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

/// A C++ string literal of @p data in octal escapes and plain characters, in lines of about
/// 100 columns (a literal holds bytes of any value and compiles faster than a braced list).
std::string literal(const std::string& data) {
    std::string out = "\n    \"";
    std::size_t column = 0;
    bool lastWasOctal = false;
    for (const unsigned char c : data) {
        std::string piece;
        const bool plain = c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?' &&
                           !(lastWasOctal && c >= '0' && c <= '7');
        if (plain) {
            piece = static_cast<char>(c);
            lastWasOctal = false;
        } else {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\%o", c);
            piece = buffer;
            lastWasOctal = true;
        }
        out += piece;
        column += piece.size();
        if (column >= 100) {
            out += "\"\n    \"";
            column = 0;
            lastWasOctal = false;
        }
    }
    return out + "\"";
}

std::string view(const std::string& name, const std::string& data) {
    if (data.empty()) {
        return "{}";
    }
    return "{" + name + ", " + std::to_string(data.size()) + "}";
}

std::string quoted(const std::string& text) {
    return text.empty() ? "{}" : "\"" + text + "\"";
}

std::string generate(const std::vector<Asset>& assets) {
    std::string out =
        "// Generated by quindle_embed_web_assets from the table in src/webclient/CMakeLists.txt; "
        "do not edit.\n#include <array>\n\n#include \"webclient/WebAssets.h\"\n\nnamespace quindle "
        "{\n"
        "namespace {\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const auto& a = assets[i];
        const std::string n = std::to_string(i);
        out += "// " + a.file.substr(a.file.rfind('/') + 1) + ", " +
               std::to_string(a.bytes.size()) + " bytes (gzip " + std::to_string(a.gzip.size()) +
               ", br " + std::to_string(a.brotli.size()) + ")\nconstexpr char k_bytes" + n +
               "[] =" + literal(a.bytes) + ";\n";
        if (!a.gzip.empty()) {
            out += "constexpr char k_gzip" + n + "[] =" + literal(a.gzip) + ";\n";
        }
        if (!a.brotli.empty()) {
            out += "constexpr char k_brotli" + n + "[] =" + literal(a.brotli) + ";\n";
        }
        out += "\n";
    }
    out += "constexpr std::array<WebAsset, " + std::to_string(assets.size()) + "> k_assets{{\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        const auto& a = assets[i];
        const std::string n = std::to_string(i);
        out += "    {" + quoted(a.path) + ", " + quoted(a.fingerprintedPath) + ", \"" +
               a.contentType + "\", " + view("k_bytes" + n, a.bytes) + ", " +
               view("k_gzip" + n, a.gzip) + ", " + view("k_brotli" + n, a.brotli) + ", \"\\\"" +
               a.hash.substr(0, 32) + "\\\"\"},\n";
    }
    out +=
        "}};\n\n}  // namespace\n\nstd::span<const WebAsset> webAssets() {\n    return "
        "k_assets;\n}\n\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        if (!assets[i].function.empty()) {
            out += "const WebAsset& " + assets[i].function + "Asset() {\n    return k_assets[" +
                   std::to_string(i) + "];\n}\n\nstd::string_view " + assets[i].function +
                   "() {\n    return k_assets[" + std::to_string(i) + "].bytes;\n}\n\n";
        }
    }
    return out + "}  // namespace quindle\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: quindle_embed_web_assets <output.cpp> <table.tsv> <depfile> "
                     "<esbuild>\n");
        return 2;
    }
    try {
        auto assets = readTable(argv[2]);
        const auto assembledFrom = process(assets, argv[4], std::string(argv[1]) + ".bundles");
        const std::string source = generate(assets);
        std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
        out << source;
        if (!out.flush()) {
            throw std::runtime_error(std::string("cannot write ") + argv[1]);
        }
        writeDepfile(argv[3], argv[1], assembledFrom);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "quindle_embed_web_assets: %s\n", e.what());
        return 1;
    }
    return 0;
}
