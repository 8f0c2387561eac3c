/*
 * Turns a page's marked tags into inline content at build time. bundlePage walks the HTML for each
 * " data-embed" marker, takes the enclosing tag, and swaps it for content. A stylesheet link
 * becomes a <style> holding the file compacted by compactedStylesheet. A module script becomes a
 * <script> holding bundleModules' output. bundleModules runs esbuild through run, reads esbuild's
 * metafile into an ImportGraph to refuse import cycles, and rejects text that would close the
 * inline script. Every file read is added to the page's inputs for dependency tracking.
 */
#include "webclient/embed/PageBundle.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/AsciiText.h"
#include "webclient/embed/ImportGraph.h"

// Declared so posix_spawn can pass the build's own environment on to esbuild.
extern char** environ;

namespace quindle {
namespace {

namespace fs = std::filesystem;

std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// A place in a source for messages: "file:line".
std::string where(const fs::path& file, std::string_view text, std::size_t offset) {
    const auto line =
        std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n') + 1;
    return file.string() + ":" + std::to_string(line);
}

/// CSS without its comments, blank lines and indentation (nothing in our stylesheets quotes "/*").
std::string compactedStylesheet(std::string_view css) {
    std::string uncommented;
    for (std::size_t at = 0; at < css.size();) {
        const auto comment = css.find("/*", at);
        uncommented += css.substr(
            at, comment == std::string_view::npos ? std::string_view::npos : comment - at);
        if (comment == std::string_view::npos) {
            break;
        }
        const auto end = css.find("*/", comment + 2);
        at = end == std::string_view::npos ? css.size() : end + 2;
    }
    std::string out;
    std::size_t at = 0;
    // Trims each line and drops the empty ones, so "  a {\n\n  color: red; }" becomes "a {\ncolor:
    // red; }\n". Non-empty output always ends in '\n', which lets the caller append "</style>"
    // directly.
    while (at < uncommented.size()) {
        auto end = uncommented.find('\n', at);
        end = end == std::string::npos ? uncommented.size() : end;
        const auto line = trimAscii(std::string_view(uncommented).substr(at, end - at), " \t\r\n");
        at = end + 1;
        if (!line.empty()) {
            out += line;
            out += '\n';
        }
    }
    return out;
}

/// Runs @p program with @p args, its output and errors going to the build's; its exit status.
int run(const fs::path& program, const std::vector<std::string>& args) {
    // argv[0] is the program path. The const_casts only satisfy posix_spawn's signature, and the
    // strings outlive the call.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        throw std::runtime_error("cannot start " + program.string());
    }
    int status = 0;
    // A wait interrupted by a signal is retried; any other failure throws.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            throw std::runtime_error("cannot wait for " + program.string());
        }
    }
    // A child killed by a signal reports 128 + signal number, so the caller still sees a nonzero
    // status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

struct Bundle {
    std::string script;
    std::vector<fs::path> inputs;
};

/// esbuild's bundle of @p entry and the modules it imports, refused when they import each other
/// in a cycle.
Bundle bundleModules(const fs::path& entry, const fs::path& esbuild, const fs::path& workDir) {
    fs::create_directories(workDir);
    const fs::path output = workDir / entry.filename();
    // For an entry "app.js" this gives "app.meta.json" beside the output in workDir.
    const fs::path metafile = workDir / (entry.stem().string() + ".meta.json");
    const int status =
        run(esbuild, {entry.string(), "--bundle", "--minify", "--format=esm", "--charset=utf8",
                      "--legal-comments=none", "--log-level=warning",
                      "--outfile=" + output.string(), "--metafile=" + metafile.string()});
    if (status != 0) {
        throw std::runtime_error("esbuild could not bundle " + entry.string() + " (exit status " +
                                 std::to_string(status) + "; its messages are above)");
    }
    const std::string meta = readText(metafile);
    // The metafile names inputs relative to esbuild's working directory, which is ours.
    const fs::path entryDir = entry.parent_path();
    // Turns a metafile path into one relative to the entry's directory, so cycle messages name
    // files as the page's author sees them.
    const auto shown = [&](const std::string& file) {
        return fs::absolute(file).lexically_normal().lexically_relative(entryDir).generic_string();
    };
    const ImportGraph graph = readImportGraph(meta);
    if (auto cycle = findImportCycle(graph); !cycle.empty()) {
        std::transform(cycle.begin(), cycle.end(), cycle.begin(), shown);
        throw std::runtime_error("the modules of " + entryDir.string() +
                                 " import each other in a cycle: " + describeCycle(cycle) +
                                 "; share state through a module both import instead");
    }
    Bundle bundle{readText(output), {}};
    // Each file in the import graph is recorded as an input, so editing any imported module
    // rebuilds the page.
    for (const auto& [file, imports] : graph) {
        bundle.inputs.push_back(fs::absolute(file).lexically_normal());
    }
    // Matching is done on a lowercased copy because HTML also ends a script at "</SCRIPT" or
    // "</Script".
    const std::string lower = lowercase(bundle.script);
    for (const std::string_view bad : {"</script", "<!--"}) {
        if (const auto at = lower.find(bad); at != std::string::npos) {
            throw std::runtime_error(
                "the bundle of " + entry.string() + " holds \"" + std::string(bad) +
                "\", which would end its inline script early (at byte " + std::to_string(at) + ")");
        }
    }
    // esbuild ends the bundle with a line break; the page keeps its own layout.
    while (!bundle.script.empty() && bundle.script.back() == '\n') {
        bundle.script.pop_back();
    }
    return bundle;
}

/// The value of attribute @p name in the tag @p tag, or "".
std::string attribute(std::string_view tag, std::string_view name) {
    // Only double-quoted values preceded by a space are found, so rel='stylesheet' yields "".
    // Without a closing quote, the value runs to the end of the tag.
    const std::string marker = " " + std::string(name) + "=\"";
    const auto at = tag.find(marker);
    if (at == std::string_view::npos) {
        return {};
    }
    const auto start = at + marker.size();
    return std::string(tag.substr(start, tag.find('"', start) - start));
}

}  // namespace

BundledPage bundlePage(std::string_view html, const fs::path& htmlFile, const fs::path& esbuild,
                       const fs::path& workDir) {
    BundledPage page;
    page.html = std::string(html);
    const fs::path dir = fs::absolute(htmlFile).parent_path();
    std::size_t at = 0;
    // Each pass finds the next marker; after a replacement the search resumes past the inserted
    // text, so it is never rescanned.
    while ((at = page.html.find(" data-embed", at)) != std::string::npos) {
        // The tag is taken as the nearest '<' before the marker through the first '>' after it.
        const auto open = page.html.rfind('<', at);
        auto close = page.html.find('>', at);
        if (open == std::string::npos || close == std::string::npos) {
            throw std::runtime_error(where(htmlFile, page.html, at) + ": data-embed outside a tag");
        }
        const std::string_view tag = std::string_view(page.html).substr(open, close + 1 - open);
        std::string replacement;
        if (tag.starts_with("<link ") && attribute(tag, "rel") == "stylesheet" &&
            !attribute(tag, "href").empty()) {
            const fs::path file = (dir / attribute(tag, "href")).lexically_normal();
            const std::string css = readText(file);
            if (const auto bad = css.find("</style"); bad != std::string::npos) {
                throw std::runtime_error(where(file, css, bad) +
                                         ": \"</style\" cannot stand in an inlined stylesheet");
            }
            replacement = "<style>\n" + compactedStylesheet(css) + "</style>";
            page.inputs.push_back(file);
        } else if (tag.starts_with("<script ") && attribute(tag, "type") == "module" &&
                   !attribute(tag, "src").empty() &&
                   std::string_view(page.html).substr(close + 1).starts_with("</script>")) {
            auto bundle =
                bundleModules((dir / attribute(tag, "src")).lexically_normal(), esbuild, workDir);
            replacement = "<script type=\"module\">" + bundle.script + "</script>";
            close += std::string_view("</script>").size();
            for (auto& file : bundle.inputs) {
                page.inputs.push_back(std::move(file));
            }
        } else {
            throw std::runtime_error(where(htmlFile, page.html, at) +
                                     ": data-embed is for <link rel=\"stylesheet\" href=…> and "
                                     "<script type=\"module\" src=…></script>: " +
                                     std::string(tag));
        }
        // The tag, and for scripts its closing tag, is replaced from the '<' through the final
        // '>'.
        page.html.replace(open, close + 1 - open, replacement);
        at = open + replacement.size();
    }
    return page;
}

}  // namespace quindle
